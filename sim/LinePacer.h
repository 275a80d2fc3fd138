// The serial line between meridox-sim and the host at B baud, 8N1: every byte takes 10 bit
// times in either direction. Bytes the host writes reach the device only once their time on the
// line is over; the device's frames go out to the terminal no faster than the line carries them.
// Portable: the time comes from the clock it is given, so that tests run it in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace meridox_sim {

// Nanoseconds on a clock that never goes back.
using Clock = std::function<long long()>;

class LinePacer {
 public:
  // baud 0: unpaced, every byte is through at once.
  LinePacer(long baud, Clock clock);

  // Host to device. Bytes read from the terminal just now arrive, as one piece, when the last of
  // them has crossed the line behind whatever was crossing it already.
  void FromHost(const std::uint8_t* data, std::size_t size);
  // The next piece whose time on the line is over, in the order sent; false when none is.
  bool ArrivedAtDevice(std::vector<std::uint8_t>& out);

  // Device to host. The next frame is fetched only when the one on the line is nearly out, so
  // that a new request is answered after at most one frame.
  bool WantsFrame() const;
  void ToHost(const std::vector<std::uint8_t>& frame);
  // What the line has carried by now and the terminal has not had yet: whole chunks of about
  // 4 ms of line time (the rest of the bytes once all of them have crossed); empty when no
  // chunk is complete. Few wake-ups, and no byte leaves before its time.
  std::span<const std::uint8_t> DueToHost() const;
  void Delivered(std::size_t n);  // the terminal took the first n bytes of DueToHost()
  // The terminal took none (the host is not reading): the line waits with the host. Its clock
  // catches up, so that no more than one chunk counts as due now.
  void HostNotReading();

  // When bytes are next due in either direction, on the clock; -1 when nothing waits. Without
  // toHost, only the host's bytes count (the terminal is full and polled instead).
  long long NextDue(bool toHost = true) const;

  // Power gone: what is still to be sent is lost, a frame on the line is cut off, and bytes on
  // their way in reach nobody.
  void Cut();

 private:
  // One direction's time: `bytes` bytes have crossed (or will have) from `start` on.
  struct LineTime {
    long long start = 0;
    std::uint64_t bytes = 0;
  };
  long long TimeOf(const LineTime& t, std::uint64_t bytes) const;  // when that many have crossed
  std::uint64_t CrossedBy(const LineTime& t, long long at) const;  // how many have crossed by then
  void Restart(LineTime& t, long long at) const;
  void Advance(LineTime& t, std::uint64_t bytes) const;

  struct Arrival {
    long long at;
    std::vector<std::uint8_t> bytes;
  };

  long baud_;
  Clock clock_;
  std::size_t chunk_;

  std::deque<Arrival> inbound_;  // host bytes still crossing the line
  LineTime rx_;                  // the host's bytes on the line

  std::vector<std::uint8_t> tx_;  // device bytes not yet given to the terminal, from txPos_
  std::size_t txPos_ = 0;
  LineTime txLine_;  // the device's bytes given to the terminal so far
};

}  // namespace meridox_sim
