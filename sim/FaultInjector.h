// The faults meridox-sim puts between its device and the line: frames lost whole, noise in the
// frames sent, and the power switch. The device's own faults (falling silent at a record,
// "not ready") are DeviceOptions. Portable.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "meridox/Protocol.h"
#include "sim/Device.h"

namespace meridox_sim {

// The device's frame types by the names --lose takes: init-ack, pong, result, data, not-ready.
std::optional<meridox::FrameType> FrameKindByName(std::string_view name);
const char* FrameKindName(std::uint8_t type);  // nullptr for a type the device does not send

struct Faults {
  struct Loss {
    meridox::FrameType type;
    std::uint64_t nth;  // the n-th frame of this type that the device sends (from 1)
  };
  std::vector<Loss> lose;
  double noise = 0;        // probability that a frame sent has one byte damaged
  std::uint64_t seed = 1;  // of the noise
  bool off = false;        // switched off at the start
};

class FaultInjector {
 public:
  FaultInjector(Device& device, const Faults& faults, Device::Log log);

  // Host bytes that have crossed the line; a device switched off hears nothing.
  void Receive(const std::uint8_t* data, std::size_t size, long long nowMs);
  // The device's next frame as the line carries it: lost frames are skipped, not a byte of them
  // arrives, and the noise has damaged it. False when there is none or the device is off.
  bool NextFrame(std::vector<std::uint8_t>& out);

  // The power switch. True when the state changed: switched off, the line must then drop what
  // it carries; switched on, the device starts a fresh session with its records kept.
  bool SwitchOff();
  bool SwitchOn();
  bool off() const { return off_; }

 private:
  bool Lost(const std::vector<std::uint8_t>& frame);
  void AddNoise(std::vector<std::uint8_t>& frame);

  Device& device_;
  std::vector<Faults::Loss> lose_;
  double noise_;
  Device::Log log_;
  bool off_;
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> chance_{0.0, 1.0};
  std::uint64_t sentOfType_[256] = {};  // frames of each type the device has sent
};

}  // namespace meridox_sim
