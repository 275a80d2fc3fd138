#include "sim/LinePacer.h"

#include <algorithm>

namespace meridox_sim {

namespace {

// One byte is 10 bit times (start, 8 data, stop): `baud` bytes take exactly 10 s.
constexpr long long kNsPerBaudBytes = 10'000'000'000LL;

}  // namespace

LinePacer::LinePacer(long baud, Clock clock)
    : baud_(baud > 0 ? baud : 0),
      clock_(std::move(clock)),
      // Chunks of about 4 ms of line time: exact enough, and few wake-ups.
      chunk_(baud > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(baud / 2500)) : 4096) {}

long long LinePacer::TimeOf(const LineTime& t, std::uint64_t bytes) const {
  if (baud_ == 0) return t.start;
  const auto baud = static_cast<std::uint64_t>(baud_);
  // Whole multiples of baud first, so that the product below stays small; rounded up, so that a
  // byte is never taken as through before its last bit is.
  const std::uint64_t rest = bytes % baud;
  return t.start + static_cast<long long>(bytes / baud) * kNsPerBaudBytes +
         static_cast<long long>((rest * kNsPerBaudBytes + baud - 1) / baud);
}

std::uint64_t LinePacer::CrossedBy(const LineTime& t, long long at) const {
  if (at <= t.start) return 0;
  const auto elapsed = static_cast<std::uint64_t>(at - t.start);
  const auto baud = static_cast<std::uint64_t>(baud_);
  return elapsed / kNsPerBaudBytes * baud + elapsed % kNsPerBaudBytes * baud / kNsPerBaudBytes;
}

void LinePacer::Restart(LineTime& t, long long at) const { t = {at, 0}; }

void LinePacer::Advance(LineTime& t, std::uint64_t bytes) const {
  t.bytes += bytes;
  // Whole multiples of baud move the start by whole 10 s, exactly: the count stays small.
  if (baud_ > 0) {
    const auto baud = static_cast<std::uint64_t>(baud_);
    t.start += static_cast<long long>(t.bytes / baud) * kNsPerBaudBytes;
    t.bytes %= baud;
  }
}

void LinePacer::FromHost(const std::uint8_t* data, std::size_t size) {
  const long long now = clock_();
  long long at = now;
  if (baud_ > 0) {
    if (TimeOf(rx_, rx_.bytes) < now) Restart(rx_, now);  // the line was idle
    Advance(rx_, size);
    at = TimeOf(rx_, rx_.bytes);
  }
  inbound_.push_back({at, std::vector<std::uint8_t>(data, data + size)});
}

bool LinePacer::ArrivedAtDevice(std::vector<std::uint8_t>& out) {
  if (inbound_.empty() || inbound_.front().at > clock_()) return false;
  out = std::move(inbound_.front().bytes);
  inbound_.pop_front();
  return true;
}

bool LinePacer::WantsFrame() const { return tx_.size() - txPos_ < chunk_; }

void LinePacer::ToHost(const std::vector<std::uint8_t>& frame) {
  if (txPos_ == tx_.size()) {
    // The line was idle until now (or is until the last byte given out has crossed).
    Restart(txLine_, std::max(TimeOf(txLine_, txLine_.bytes), clock_()));
  }
  tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(txPos_));
  txPos_ = 0;
  tx_.insert(tx_.end(), frame.begin(), frame.end());
}

std::span<const std::uint8_t> LinePacer::DueToHost() const {
  const std::size_t left = tx_.size() - txPos_;
  std::size_t due = left;
  if (baud_ > 0 && left > 0) {
    const std::uint64_t crossed = CrossedBy(txLine_, clock_());
    const std::uint64_t ahead = crossed > txLine_.bytes ? crossed - txLine_.bytes : 0;
    due = static_cast<std::size_t>(std::min<std::uint64_t>(left, ahead));
    if (due < std::min(chunk_, left)) due = 0;  // wait for a whole chunk
  }
  return {tx_.data() + txPos_, due};
}

void LinePacer::Delivered(std::size_t n) {
  txPos_ += n;
  Advance(txLine_, n);
}

void LinePacer::HostNotReading() {
  if (baud_ == 0) return;
  const long long oneChunkAgo = clock_() - TimeOf(LineTime{}, chunk_);
  if (TimeOf(txLine_, txLine_.bytes) < oneChunkAgo) Restart(txLine_, oneChunkAgo);
}

long long LinePacer::NextDue(bool toHost) const {
  long long next = inbound_.empty() ? -1 : inbound_.front().at;
  const std::size_t left = tx_.size() - txPos_;
  if (toHost && left > 0) {
    const long long at = baud_ > 0 ? TimeOf(txLine_, txLine_.bytes + std::min(chunk_, left)) : clock_();
    next = next < 0 ? at : std::min(next, at);
  }
  return next;
}

void LinePacer::Cut() {
  tx_.clear();
  txPos_ = 0;
  inbound_.clear();
}

}  // namespace meridox_sim
