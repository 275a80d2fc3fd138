// Small helpers that the parts of meridox-conform share: its words and its waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meridox/Protocol.h"

namespace meridox_conform {

std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The first atMost parts joined with "; ", and how many more there were.
std::string Join(const std::vector<std::string>& parts, std::size_t atMost = 3);
inline std::uint8_t TypeOf(meridox::FrameType type) { return static_cast<std::uint8_t>(type); }
// Line time at 38400 baud, 10 bits a byte, in whole ms rounded up.
inline long long LineMs(std::size_t bytes) { return static_cast<long long>((bytes * 10 * 1000 + 38399) / 38400); }
void Sleep(int ms);

}  // namespace meridox_conform
