// The debug trace: every call, its result and every frame, one line each, when the environment
// variable MERIDOX_TRACE is set. Its value names a file to append to; empty, "1" or "stderr"
// write to standard error.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace meridox {

struct Frame;

class Trace {
 public:
  // Reads MERIDOX_TRACE again (the library does this when a port is opened).
  static void Configure();
  static bool On();
  static void Line(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 1, 2)))
#endif
      ;
  // "tx"/"rx" and a summary of the frame's fields.
  static void FrameLine(const char* direction, const Frame& frame);
  // A text argument for the trace: quoted, bounded, control bytes escaped; "(null)" for null.
  static std::string Quote(const char* text, std::size_t max);
};

}  // namespace meridox
