// A stop from outside (a signal, a console's close) must end a station within a bound, even when
// its loop is held up where it cannot look at the stop (a write that blocks, a device call that
// hangs). The deadline then ends the process itself, but never while a section runs that must
// not be cut short: the target replaced and its journal line not yet written. Ending anywhere
// else loses nothing: the target is only ever replaced whole, and the device memory is deleted
// only after that.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvarin {

// Marks such a section for as long as it lives; any thread, any number at once.
class NoEndHere {
 public:
  NoEndHere();
  ~NoEndHere();
  NoEndHere(const NoEndHere&) = delete;
  NoEndHere& operator=(const NoEndHere&) = delete;

  // Whether one is open now.
  static bool Open();
};

class StopDeadline {
 public:
  using End = std::function<void()>;  // ends the process; is not expected to return

  // grace: from Arm until the process is ended; hold: how much longer an open section may delay
  // it.
  StopDeadline(std::chrono::milliseconds grace, std::chrono::milliseconds hold, End end);
  // Disarms: a process that ends in order is not ended.
  ~StopDeadline();
  StopDeadline(const StopDeadline&) = delete;
  StopDeadline& operator=(const StopDeadline&) = delete;

  // Starts the count at the first call; later calls change nothing. Any thread.
  void Arm();

 private:
  void Watch();

  const std::chrono::milliseconds m_grace;
  const std::chrono::milliseconds m_hold;
  End m_end;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_armed = false;
  bool m_disarmed = false;
  std::thread m_thread;
};

}  // namespace tolvarin
