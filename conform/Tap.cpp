#include "conform/Tap.h"

#include <algorithm>
#include <cstring>

namespace meridox_conform {
namespace {

// As long as the library listens before it gives up a frame begun: the device's frame is not
// coming whole.
constexpr auto kPartialGap = std::chrono::milliseconds(100);

int MsUntil(Clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::max<long long>(ms, 0));
}

}  // namespace

Tap::Tap(std::unique_ptr<meridox::ITransport> port, FrameLog& frameLog) : port_(std::move(port)), frameLog_(frameLog) {}

Tap::~Tap() { TakeRejections(); }

std::string Tap::Name() const { return port_->Name(); }

void Tap::DiscardInput() {
  port_->DiscardInput();
  raw_.clear();
  toHost_.clear();
  fromDevice_.Reset();
}

void Tap::Hold(std::function<bool(const meridox::Frame&)> matches) { holds_.push_back(std::move(matches)); }

bool Tap::Write(const std::uint8_t* data, std::size_t size) {
  // What came before the request counts as before it, not as sent after it.
  if (Take(0) < 0) return false;
  fromHost_.Push(data, size);
  meridox::Frame f;
  while (fromHost_.Pop(f)) frameLog_.events.push_back({Clock::now(), true, std::move(f), false});
  return port_->Write(data, size);
}

bool Tap::WriteMalformed(const std::uint8_t* data, std::size_t size) {
  if (Take(0) < 0) return false;
  return port_->Write(data, size);
}

void Tap::TakeRejections() {
  const auto r = fromDevice_.TakeRejections();
  auto& sum = frameLog_.rejected;
  if (r.headerCheck && !sum.headerCheck) {
    sum.headerCarried = r.headerCarried;
    sum.headerComputed = r.headerComputed;
  }
  if (r.length && !sum.length) sum.lengthField = r.lengthField;
  if (r.crc && !sum.crc) {
    sum.crcType = r.crcType;
    sum.crcSeq = r.crcSeq;
    sum.crcLength = r.crcLength;
    sum.crcCarried = r.crcCarried;
    sum.crcComputed = r.crcComputed;
    sum.crcWithoutHeaderCheck = r.crcWithoutHeaderCheck;
  }
  sum.headerCheck += r.headerCheck;
  sum.length += r.length;
  sum.crc += r.crc;
  sum.stalled += r.stalled;
  frameLog_.garbageBytes += fromDevice_.stats().garbageBytes - garbageSeen_;
  garbageSeen_ = fromDevice_.stats().garbageBytes;
}

int Tap::Take(int timeoutMs) {
  std::uint8_t buffer[meridox::kMaxFrame];
  const int n = port_->Read(buffer, sizeof buffer, timeoutMs);
  if (n < 0) return n;
  if (n > 0) {
    lastByte_ = Clock::now();
    raw_.insert(raw_.end(), buffer, buffer + n);
    fromDevice_.Push(buffer, static_cast<std::size_t>(n));
  } else if (fromDevice_.Pending() > 0 && Clock::now() - lastByte_ >= kPartialGap) {
    fromDevice_.Expire();
  }
  TakeRejections();
  // An intact frame's bytes are its encoding; what lies before it (garbage, a rejected
  // candidate) goes to the library as it came, so that the library sees the damage too.
  std::size_t sorted = 0;
  meridox::Frame f;
  while (fromDevice_.Pop(f)) {
    bool held = false;
    for (auto it = holds_.begin(); it != holds_.end(); ++it) {
      if ((*it)(f)) {
        holds_.erase(it);
        held = true;
        break;
      }
    }
    std::vector<std::uint8_t> bytes;
    meridox::EncodeFrame(static_cast<meridox::FrameType>(f.type), f.seq, f.payload, bytes);
    const auto from = raw_.begin() + static_cast<std::ptrdiff_t>(sorted);
    const auto at = std::search(from, raw_.end(), bytes.begin(), bytes.end());
    if (at != raw_.end()) {  // always: the decoder found the frame in these bytes
      toHost_.insert(toHost_.end(), from, at);
      sorted = static_cast<std::size_t>(at - raw_.begin()) + bytes.size();
    }
    if (!held) toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
    frameLog_.events.push_back({Clock::now(), false, std::move(f), held});
  }
  // Everything but the frame begun has been sorted.
  const std::size_t begun = std::min(fromDevice_.Pending(), raw_.size());
  const std::size_t done = std::max(sorted, raw_.size() - begun);
  toHost_.insert(toHost_.end(), raw_.begin() + static_cast<std::ptrdiff_t>(sorted),
                 raw_.begin() + static_cast<std::ptrdiff_t>(done));
  raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(done));
  return n;
}

int Tap::Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (!toHost_.empty()) {
      const std::size_t n = std::min(max, toHost_.size());
      std::memcpy(buffer, toHost_.data(), n);
      toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<std::ptrdiff_t>(n));
      return static_cast<int>(n);
    }
    const int left = MsUntil(deadline);
    // A frame begun is looked at again once the line has been quiet for the gap.
    const int wait = fromDevice_.Pending() > 0 ? std::min(left, static_cast<int>(kPartialGap.count())) : left;
    if (Take(wait) < 0) return -1;
    if (toHost_.empty() && left == 0) return 0;
  }
}

void Tap::Listen(int quietMs, int maxMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    const int left = MsUntil(end);
    if (left == 0) return;
    const int n = Take(std::min(quietMs, left));
    if (n <= 0 && fromDevice_.Pending() == 0) return;
  }
}

}  // namespace meridox_conform
