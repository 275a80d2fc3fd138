/*
 * Sits between the Device and the line and plays the faults set in Faults. Receive hands the
 * host's bytes to the device unless it is switched off. NextFrame pulls frames from the device,
 * skips each one that a Loss entry names by type and per-type count, and damages one byte of the
 * frame it returns with the chance noise_. SwitchOff only stops the traffic, while SwitchOn also
 * calls Device::PowerOn, so the device starts a fresh session.
 */
#include "sim/FaultInjector.h"

#include <string>

namespace meridox_sim {

namespace {

struct FrameKind {
  const char* name;
  meridox::FrameType type;
};
constexpr FrameKind kFrameKinds[] = {{"init-ack", meridox::FrameType::kInitAck},
                                     {"pong", meridox::FrameType::kPong},
                                     {"result", meridox::FrameType::kResult},
                                     {"data", meridox::FrameType::kData},
                                     {"not-ready", meridox::FrameType::kNotReady}};

}  // namespace

std::optional<meridox::FrameType> FrameKindByName(std::string_view name) {
  for (const FrameKind& k : kFrameKinds)
    if (name == k.name) return k.type;
  return std::nullopt;
}

const char* FrameKindName(std::uint8_t type) {
  for (const FrameKind& k : kFrameKinds)
    if (static_cast<std::uint8_t>(k.type) == type) return k.name;
  return nullptr;
}

FaultInjector::FaultInjector(Device& device, const Faults& faults, Device::Log log)
    : device_(device), lose_(faults.lose), noise_(faults.noise), log_(std::move(log)), off_(faults.off),
      rng_(faults.seed) {}

void FaultInjector::Receive(const std::uint8_t* data, std::size_t size, long long nowMs) {
  if (!off_) device_.Receive(data, size, nowMs);
}

// Switched off, the device is not asked at all, so its queued answers and stream wait until
// SwitchOn clears them.
bool FaultInjector::NextFrame(std::vector<std::uint8_t>& out) {
  if (off_) return false;
  bool have = device_.NextFrame(out);
  while (have && Lost(out)) have = device_.NextFrame(out);
  if (have) AddNoise(out);
  return have;
}

bool FaultInjector::Lost(const std::vector<std::uint8_t>& frame) {
  // The type is read from byte 2 of the encoded frame.
  const std::uint8_t type = frame[2];
  // Every frame counts, lost ones too, so nth refers to the frames the device sent. For example, a
  // Loss of data 3 drops the third DATA frame even when an earlier one was lost.
  const std::uint64_t nth = ++sentOfType_[type];
  for (const Faults::Loss& loss : lose_) {
    if (static_cast<std::uint8_t>(loss.type) != type || loss.nth != nth) continue;
    const char* name = FrameKindName(type);
    log_(std::string("lost ") + (name ? name : "frame") + " " + std::to_string(nth));
    return true;
  }
  return false;
}

void FaultInjector::AddNoise(std::vector<std::uint8_t>& frame) {
  if (noise_ <= 0 || !(chance_(rng_) < noise_)) return;
  const std::size_t at = std::uniform_int_distribution<std::size_t>(0, frame.size() - 1)(rng_);
  // XOR with 1..255 always changes the chosen byte.
  frame[at] ^= static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng_));
  log_("noise in a frame of " + std::to_string(frame.size()) + " bytes at byte " + std::to_string(at));
}

bool FaultInjector::SwitchOff() {
  if (off_) return false;
  off_ = true;
  log_("switched off");
  return true;
}

bool FaultInjector::SwitchOn() {
  if (!off_) return false;
  off_ = false;
  device_.PowerOn();
  log_("switched on");
  return true;
}

}  // namespace meridox_sim
