/*
 * Helpers shared by the conformance tool. They do printf-style formatting into a string, join
 * fault lists, decide whether a host frame ends streams, and sleep in milliseconds.
 */
#include "conform/Common.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "meridox/Codes.h"

namespace meridox_conform {

std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Output longer than 1023 characters is cut off.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Join(const std::vector<std::string>& parts, std::size_t atMost) {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < atMost; ++i) out += (i ? "; " : "") + parts[i];
  // Five parts with atMost 3 give "a; b; c; and 2 more".
  if (parts.size() > atMost) out += Format("; and %zu more", parts.size() - atMost);
  return out;
}

bool EndsStreams(const meridox::Frame& f) {
  if (f.type == TypeOf(meridox::FrameType::kInit)) return true;
  if (f.type != TypeOf(meridox::FrameType::kCommand)) return false;
  const auto c = meridox::ParseCommand(f.payload);
  return c && meridox::EndsStream(c->code);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace meridox_conform
