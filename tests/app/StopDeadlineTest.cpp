// The deadline that ends a station whose loop cannot act on a stop in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/StopDeadline.h"

namespace tolvarin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits (at most 1.5 s) for the deadline to end the "process"; the time from `from`, or nullopt.
std::optional<Clock::duration> EndedAfter(const std::atomic<bool>& ended, Clock::time_point from) {
  while (!ended && Clock::now() - from < 1500ms) std::this_thread::sleep_for(1ms);
  if (!ended) return std::nullopt;
  return Clock::now() - from;
}

TEST(StopDeadline, EndsAfterItsGraceButNeverInsideASectionThatMustNotBeCutShort) {
  struct Case {
    const char* name;
    bool armed;
    std::chrono::milliseconds sectionFor;  // a section held this long from the start; 0: none
    std::chrono::milliseconds hold;
    std::optional<std::chrono::milliseconds> earliest, latest;  // nullopt: not ended
  };
  const Case cases[] = {
      {"not armed: never", false, 0ms, 100ms, std::nullopt, std::nullopt},
      {"armed: after the grace", true, 0ms, 100ms, 100ms, 1000ms},
      {"a section open at the grace is waited for", true, 400ms, 1000ms, 400ms, 1300ms},
      {"but not beyond the hold", true, 3000ms, 200ms, 300ms, 1200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> ended{false};
    const Clock::time_point start = Clock::now();
    std::atomic<bool> release{false};
    std::thread section;
    if (c.sectionFor > 0ms) {
      std::atomic<bool> opened{false};
      section = std::thread([&] {
        NoEndHere open;
        opened = true;
        while (!release && Clock::now() - start < c.sectionFor) std::this_thread::sleep_for(1ms);
      });
      while (!opened) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(NoEndHere::Open());
    }
    {
      StopDeadline deadline(100ms, c.hold, [&ended] { ended = true; });
      if (c.armed) {
        deadline.Arm();
        deadline.Arm();  // a second stop changes nothing
      }
      if (c.earliest) {
        const auto after = EndedAfter(ended, start);
        ASSERT_TRUE(after);
        EXPECT_GE(*after, *c.earliest);
        EXPECT_LE(*after, *c.latest);
      } else {
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(ended);
      }
    }
    release = true;
    if (section.joinable()) section.join();
    EXPECT_FALSE(NoEndHere::Open());
  }
}

// A process that ends in order before the deadline is not ended by it.
TEST(StopDeadline, ADisarmedDeadlineDoesNothing) {
  std::atomic<bool> ended{false};
  {
    StopDeadline deadline(200ms, 0ms, [&ended] { ended = true; });
    deadline.Arm();
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace tolvarin::test
