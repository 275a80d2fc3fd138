#include "conform/Common.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace meridox_conform {

std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Join(const std::vector<std::string>& parts, std::size_t atMost) {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < atMost; ++i) out += (i ? "; " : "") + parts[i];
  if (parts.size() > atMost) out += Format("; and %zu more", parts.size() - atMost);
  return out;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace meridox_conform
