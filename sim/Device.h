// The device side of the MERIDOX protocol, as meridox-sim plays it: link initialisation, the
// commands, and the record stream with its credit. Portable; the program around it moves the
// bytes and keeps the line's time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "meridox/Codes.h"
#include "meridox/Protocol.h"
#include "sim/Memory.h"

namespace meridox_sim {

struct DeviceOptions {
  std::string name = "MERIDOX";
  std::uint32_t dropAt = 0;       // falls silent the first time this record is due (0: never)
  std::uint32_t notReadyAt = 0;   // answers NOT_READY for this record ...
  std::uint32_t notReadyCount = 0;  // ... this many times

  // A faulty device that breaks the protocol as firmware written from a misreading would; for
  // showing what that does to the host, and that meridox-conform finds it.
  bool crcWithoutHeaderCheck = false;  // its frames' CRC-16 leaves out the header check byte
  bool answersBehindCredit = false;    // sends every DATA frame its credit allows before an answer
  bool ignoreRepeatedSeq = false;      // ignores a request with the seq of the request before
  bool staleStreamSeq = false;         // sends a resumed stream's DATA with the first stream's seq
};

// The faulty devices by the names --fault takes.
struct DeviceFault {
  const char* name;
  bool DeviceOptions::*flag;
  const char* what;  // for the help
};
inline constexpr DeviceFault kDeviceFaults[] = {
    {"crc-without-header-check", &DeviceOptions::crcWithoutHeaderCheck,
     "computes the CRC-16 of its frames without the header check byte"},
    {"answers-behind-credit", &DeviceOptions::answersBehindCredit,
     "sends every DATA frame its credit allows before it answers a request"},
    {"ignore-repeated-seq", &DeviceOptions::ignoreRepeatedSeq,
     "ignores a request whose seq is the one of the request before"},
    {"stale-stream-seq", &DeviceOptions::staleStreamSeq,
     "after a resume, sends the DATA of the new STREAM with the sequence of the first STREAM"},
};

// The parameters the host sets with the commands of the same names; defaults after power-on
// and kResetSession.
struct DeviceParameters {
  std::int32_t answerDeadlineMs = 200;
  std::int32_t recordsPerFrame = 16;
  std::int32_t receiveTimeoutMs = 200;
  std::int32_t retryLevel = 0;
  std::int32_t display = 0;  // kDisplayState
  std::int32_t powerOffMinutes = 0;  // kPowerOffDelay
};

class Device {
 public:
  using Log = std::function<void(const std::string&)>;
  Device(IMemory& memory, DeviceOptions options, Log log);

  // Bytes that have crossed the line from the host, at nowMs.
  void Receive(const std::uint8_t* data, std::size_t size, long long nowMs);
  // The next frame to put on the line, if there is one. The program asks when its transmitter
  // is (nearly) idle, so a request is answered after at most the frame already on the line.
  bool NextFrame(std::vector<std::uint8_t>& out);
  // Power switched back on: the session is gone (stream, settings, half-received frames, answers
  // not yet sent) while the memory keeps its records. A lost link is forgotten with it.
  void PowerOn();

  bool silent() const { return silent_; }
  bool streaming() const { return stream_.active; }
  const DeviceParameters& parameters() const { return params_; }

 private:
  struct Stream {
    bool active = false;
    std::uint8_t generation = 0;
    std::uint32_t next = 0;   // next record to send
    std::uint64_t sent = 0;   // cost sent in this generation
    std::uint64_t limit = 0;  // credit granted
  };

  void OnFrame(const meridox::Frame& f);
  // Ignores a request sent again with the seq of the one before, when the device is that faulty.
  bool IgnoredAsRepeated(const meridox::Frame& f);
  void Encode(meridox::FrameType type, std::uint8_t seq, const std::vector<std::uint8_t>& payload,
              std::vector<std::uint8_t>& out) const;
  void Answer(meridox::FrameType type, std::uint8_t seq, std::vector<std::uint8_t> payload);
  meridox::Result Execute(const meridox::Command& c);
  bool BuildStreamFrame(std::vector<std::uint8_t>& out);
  std::uint32_t RecordsPerFrame() const;

  IMemory& memory_;
  DeviceOptions options_;
  Log log_;
  meridox::FrameDecoder decoder_;
  long long lastRxMs_ = 0;
  std::deque<std::vector<std::uint8_t>> answers_;  // encoded, ahead of stream frames
  DeviceParameters params_;
  Stream stream_;
  bool silent_ = false;
  bool dropped_ = false;
  std::uint8_t lastRequestSeq_ = 0;  // 0: none yet (the host never uses it)
  std::uint32_t notReadyLeft_ = 0;
  std::uint8_t firstStreamSeq_ = 0;  // 0: no STREAM yet
};

}  // namespace meridox_sim
