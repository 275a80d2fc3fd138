// The serial port between the library's engine and the device under test, as meridox-conform
// sees it: every frame in both directions with the time it passed, the candidates that failed
// their checks, and the device frames that the check pretends were lost on the way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meridox/Protocol.h"
#include "meridox/Transport.h"

namespace meridox_conform {

using Clock = std::chrono::steady_clock;

// What crossed the line during the whole check, over every opening of the port.
struct FrameLog {
  struct Event {
    Clock::time_point at;   // written (host) or taken from the port whole (device)
    bool fromHost = false;
    meridox::Frame frame;
    bool held = false;      // a device frame not handed to the library: lost on the way
  };
  std::vector<Event> events;
  // Device candidates that failed the frame checks, summed; the details are the first ones'.
  meridox::FrameDecoder::Rejections rejected;
  std::uint64_t garbageBytes = 0;  // device bytes outside any frame

  std::size_t Mark() const { return events.size(); }
};

// Hands the library every byte the device sent, in order, except the frames held back: a frame
// begun is handed on once it is whole (or given up), so that a frame can be held back whole.
class Tap final : public meridox::ITransport {
 public:
  Tap(std::unique_ptr<meridox::ITransport> port, FrameLog& frameLog);
  ~Tap() override;

  bool Write(const std::uint8_t* data, std::size_t size) override;
  int Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) override;
  void DiscardInput() override;
  std::string Name() const override;
  std::optional<Clock::time_point> LastByteAt() const override { return lastByte_; }

  // Bytes that no host in working order sends, past the frame log of the host's frames (a partial
  // frame there would swallow the next ones).
  bool WriteMalformed(const std::uint8_t* data, std::size_t size);
  // The next device frame for which matches() holds never reaches the library.
  void Hold(std::function<bool(const meridox::Frame&)> matches);
  // Takes what the device sends, without handing it to the library yet, until nothing has come
  // for quietMs or maxMs have passed.
  void Listen(int quietMs, int maxMs);

 private:
  // Reads what arrives within timeoutMs; -1 when the port failed.
  int Take(int timeoutMs);
  void TakeRejections();

  std::unique_ptr<meridox::ITransport> port_;
  FrameLog& frameLog_;
  meridox::FrameDecoder fromDevice_, fromHost_;
  std::uint64_t garbageSeen_ = 0;
  std::vector<std::uint8_t> raw_;     // device bytes not yet sorted: the frame begun
  std::vector<std::uint8_t> toHost_;  // device bytes for the library, in order
  std::vector<std::function<bool(const meridox::Frame&)>> holds_;
  Clock::time_point lastByte_ = Clock::now();
};

}  // namespace meridox_conform
