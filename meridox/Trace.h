// The debug trace: every call, its result and every frame, one line each, when the environment
// variable MERIDOX_TRACE is set or the program names a file (setMERIDOXTrace). The variable's
// value names a file to append to; empty, "1" or "stderr" write to standard error. A file the
// program names takes the variable's place.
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
  // Reads MERIDOX_TRACE again (the library does this when a port is opened), unless the program
  // has named a file.
  static void Configure();
  // Appends the trace to the file path (UTF-8) from now on; null or empty: MERIDOX_TRACE decides
  // again. False, and the trace as it was, when the file cannot be opened.
  static bool SetFile(const char* path);
  // Where the trace goes: the file's name, "stderr", or empty when it is off.
  static std::string Destination();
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

// Opens a trace file for appending (UTF-8 name); the platform's part (TraceFile_*.cpp).
std::FILE* OpenTraceFile(const char* path);

}  // namespace meridox
