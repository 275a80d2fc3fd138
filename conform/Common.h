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

inline constexpr int kProgramWaitMs = 500;          // the program's wait after opening and before a probe
inline constexpr std::uint32_t kReadAtMost = 300;   // records of the first reading: enough for every rule
inline constexpr int kAnswerMs = 50;                // the device's time to answer
inline constexpr int kPortSlackMs = 20;             // the host's reading and an adapter's buffers
inline constexpr int kDataAheadAtMost = 3;          // on the line, waiting behind it, in the adapter
inline constexpr double kPacedAtMost = 2 * 3840.0;  // bytes a second: faster is no 38400-baud line

// A host frame after which the device sends nothing more for the streams before it.
bool EndsStreams(const meridox::Frame& f);

}  // namespace meridox_conform
