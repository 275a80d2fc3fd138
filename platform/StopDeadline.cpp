/*
 * Counts open no-end sections process-wide and ends the process from a thread of its own once the
 * grace runs out. Arm starts that thread only once. The destructor sets the disarmed flag under
 * the same mutex, wakes the wait and joins, so a disarmed deadline never calls the end.
 */
#include "platform/StopDeadline.h"

#include <atomic>

namespace tolvarin {
namespace {

std::atomic<int> g_openSections{0};

}  // namespace

NoEndHere::NoEndHere() { ++g_openSections; }
NoEndHere::~NoEndHere() { --g_openSections; }
bool NoEndHere::Open() { return g_openSections.load() > 0; }

StopDeadline::StopDeadline(std::chrono::milliseconds grace, std::chrono::milliseconds hold, End end)
    : m_grace(grace), m_hold(hold), m_end(std::move(end)) {}

StopDeadline::~StopDeadline() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_disarmed = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void StopDeadline::Arm() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_armed || m_disarmed) return;
  m_armed = true;
  m_thread = std::thread([this] { Watch(); });
}

void StopDeadline::Watch() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_changed.wait_until(lock, start + m_grace, [this] { return m_disarmed; })) return;
  // A section that must not be cut short is waited for, a little at a time.
  while (NoEndHere::Open() && Clock::now() < start + m_grace + m_hold) {
    if (m_changed.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_disarmed; })) return;
  }
  lock.unlock();
  m_end();
}

}  // namespace tolvarin
