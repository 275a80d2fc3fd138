// meridox-sim's line pacing in virtual time: both directions as fast as a 38400-baud 8N1 line
// carries bytes (10 bit times each), never faster, and at once when unpaced.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/LinePacer.h"

namespace meridox_sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr long kBaud = 38400;
constexpr std::size_t kChunk = 15;              // about 4 ms of the line at 38400 baud
constexpr long long kSecond = 1'000'000'000;    // ns
constexpr long long k1000Bytes = 260'416'667;   // 1000 x 10 / 38400 s = 260 416 666.7 ns
constexpr long long k15Bytes = 3'906'250;       // 15 x 10 / 38400 s, exactly

Bytes Counting(std::size_t size, std::uint8_t from = 0) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

class LinePacerTest : public ::testing::Test {
 protected:
  long long now = 0;
  LinePacer line{kBaud, [this] { return now; }};

  struct Delivery {
    long long at;
    std::size_t total;  // bytes the terminal has had so far
  };
  Bytes received;  // what the terminal got, in order
  std::vector<Delivery> deliveries;
  struct Arrival {
    long long at;
    Bytes bytes;
  };
  std::vector<Arrival> arrivals;  // what reached the device

  // meridox-sim's loop: sleeps until the next bytes are due, passes on what has arrived, hands
  // the terminal whatever is due, and feeds the next frame of `frames` whenever the line wants
  // one.
  void Run(std::deque<Bytes> frames = {}) {
    auto feed = [&] {
      if (!frames.empty() && line.WantsFrame()) {
        line.ToHost(frames.front());
        frames.pop_front();
      }
    };
    feed();
    for (int guard = 0; guard < 100000; ++guard) {
      Bytes piece;
      while (line.ArrivedAtDevice(piece)) arrivals.push_back({now, piece});
      const auto due = line.DueToHost();
      if (!due.empty()) {
        received.insert(received.end(), due.begin(), due.end());
        deliveries.push_back({now, received.size()});
        line.Delivered(due.size());
      }
      feed();
      const long long next = line.NextDue();
      if (next < 0) return;
      ASSERT_GE(next, now);
      now = next;
    }
    FAIL() << "the line never went idle";
  }

  // Every delivery hands over exactly what the line has carried by then from `from` on.
  void ExpectLinePace(long long from, std::size_t before = 0) {
    for (const Delivery& d : deliveries) {
      if (d.total <= before) continue;
      const auto carried = static_cast<std::size_t>((d.at - from) * kBaud / (10 * kSecond));
      EXPECT_EQ(d.total - before, carried) << "at " << d.at << " ns";
    }
  }
};

TEST_F(LinePacerTest, AThousandBytesTakeTheirExactLineTimeToTheHost) {
  line.ToHost(Counting(1000));
  now = k1000Bytes - 1;
  std::size_t early = 0;
  for (auto due = line.DueToHost(); !due.empty(); due = line.DueToHost()) {
    early += due.size();
    line.Delivered(due.size());
  }
  EXPECT_LT(early, 1000u) << "the last byte left before its time";

  now = k1000Bytes;
  ASSERT_EQ(line.DueToHost().size(), 1000u - early);
}

TEST_F(LinePacerTest, TheHostGetsEachChunkWhenTheLineHasCarriedIt) {
  line.ToHost(Counting(1000));
  now = k15Bytes - 1;  // woken for something else: 14 bytes have crossed, not a whole chunk
  EXPECT_TRUE(line.DueToHost().empty());
  now = 0;
  Run();

  EXPECT_EQ(received, Counting(1000));
  ASSERT_FALSE(deliveries.empty());
  EXPECT_EQ(deliveries.front().at, k15Bytes);
  EXPECT_EQ(deliveries.back().at, k1000Bytes);
  ExpectLinePace(0);
  for (std::size_t i = 1; i < deliveries.size(); ++i)
    EXPECT_LE(deliveries[i].total - deliveries[i - 1].total, kChunk) << "bytes held back";
}

TEST_F(LinePacerTest, FramesFollowEachOtherWithoutAGap) {
  std::deque<Bytes> frames;
  for (int i = 0; i < 30; ++i) frames.push_back(Counting(128, static_cast<std::uint8_t>(i)));

  Run(frames);

  ASSERT_EQ(received.size(), 3840u);
  EXPECT_EQ(deliveries.back().at, kSecond);  // 3840 bytes are one second of the line
  ExpectLinePace(0);
}

TEST_F(LinePacerTest, AnIdleLineBanksNoTime) {
  Run({Counting(15)});
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].at, k15Bytes);

  now = kSecond;
  Run({Counting(15)});
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].at, kSecond + k15Bytes);
}

TEST_F(LinePacerTest, TheHostsBytesArriveWhenTheirLastBitHasCrossed) {
  line.FromHost(Counting(1000).data(), 1000);
  EXPECT_EQ(line.NextDue(), k1000Bytes);
  Bytes piece;
  now = k1000Bytes - 1;
  EXPECT_FALSE(line.ArrivedAtDevice(piece));
  now = k1000Bytes;
  ASSERT_TRUE(line.ArrivedAtDevice(piece));
  EXPECT_EQ(piece, Counting(1000));
  EXPECT_FALSE(line.ArrivedAtDevice(piece));
  EXPECT_EQ(line.NextDue(), -1);
}

TEST_F(LinePacerTest, TheHostsWritesQueueOnTheLineAndAnIdleLineStartsAfresh) {
  const Bytes first = Counting(500), second = Counting(1000, 7), third = Counting(384, 9);
  line.FromHost(first.data(), first.size());
  now = 100'000'000;
  line.FromHost(second.data(), second.size());  // behind the first, which is still crossing
  Run();
  now = 2 * kSecond;
  line.FromHost(third.data(), third.size());
  Run();

  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_EQ(arrivals[0].at, 130'208'334);  // 500 bytes: 130 208 333.3 ns
  EXPECT_EQ(arrivals[0].bytes, first);
  EXPECT_EQ(arrivals[1].at, 390'625'000);  // 1500 bytes from 0
  EXPECT_EQ(arrivals[1].bytes, second);
  EXPECT_EQ(arrivals[2].at, 2 * kSecond + 100'000'000);  // 384 bytes from 2 s
  EXPECT_EQ(arrivals[2].bytes, third);
}

TEST_F(LinePacerTest, BothDirectionsRunAtOnce) {
  const Bytes in = Counting(1000, 3);
  line.FromHost(in.data(), in.size());
  Run({Counting(1000)});

  EXPECT_EQ(deliveries.back().at, k1000Bytes);
  ExpectLinePace(0);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].at, k1000Bytes);
  EXPECT_EQ(arrivals[0].bytes, in);
}

TEST_F(LinePacerTest, AHostThatDoesNotReadHoldsTheLine) {
  line.ToHost(Counting(1000));
  now = 100'000'000;  // 384 bytes' time, but the terminal takes nothing
  ASSERT_GT(line.DueToHost().size(), kChunk);
  line.HostNotReading();
  EXPECT_EQ(line.DueToHost().size(), kChunk);

  // From there on the line's pace again, one chunk ahead.
  Run();
  ASSERT_EQ(received.size(), 1000u);
  EXPECT_EQ(deliveries.front().at, 100'000'000);
  EXPECT_EQ(deliveries.back().at, 100'000'000 + k1000Bytes - k15Bytes);
  ExpectLinePace(100'000'000 - k15Bytes);
}

TEST_F(LinePacerTest, CuttingThePowerLosesWhatIsOnTheLine) {
  line.ToHost(Counting(1000));
  const Bytes in = Counting(100);
  line.FromHost(in.data(), in.size());
  now = 10'000'000;
  line.Cut();
  EXPECT_TRUE(line.DueToHost().empty());
  EXPECT_EQ(line.NextDue(), -1);
  now = kSecond;
  Bytes piece;
  EXPECT_FALSE(line.ArrivedAtDevice(piece));

  Run({Counting(15)});  // the next frame starts on an idle line
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].at, kSecond + k15Bytes);
  EXPECT_EQ(received, Counting(15));
}

TEST(LinePacer, UnpacedEverythingIsThroughAtOnce) {
  long long now = 5;
  LinePacer line(0, [&] { return now; });
  const Bytes frame = Counting(1000);
  line.ToHost(frame);
  EXPECT_EQ(line.NextDue(), now);
  const auto due = line.DueToHost();
  EXPECT_EQ(Bytes(due.begin(), due.end()), frame);
  line.Delivered(due.size());
  EXPECT_EQ(line.NextDue(), -1);

  line.FromHost(frame.data(), frame.size());
  EXPECT_EQ(line.NextDue(), now);
  Bytes piece;
  ASSERT_TRUE(line.ArrivedAtDevice(piece));
  EXPECT_EQ(piece, frame);
}

}  // namespace
}  // namespace meridox_sim
