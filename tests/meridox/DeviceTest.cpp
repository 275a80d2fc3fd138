// meridox-sim's device: its answers, its stream under credit, and its faults, driven frame by
// frame without a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "meridox/Codes.h"
#include "meridox/Protocol.h"
#include "sim/Device.h"
#include "sim/Memory.h"

namespace meridox_sim {
namespace {

using meridox::Frame;
using meridox::FrameType;
using meridox::kBadArgument;
using meridox::kOk;

class FakeMemory final : public IMemory {
 public:
  std::vector<std::string> records;
  std::uint32_t Count() const override { return static_cast<std::uint32_t>(records.size()); }
  std::string Record(std::uint32_t i) const override { return records.at(i - 1); }
  bool Delete() override {
    records.clear();
    return true;
  }
};

class DeviceTest : public ::testing::Test {
 protected:
  FakeMemory memory;
  std::vector<std::string> events;
  std::unique_ptr<Device> device;
  std::uint8_t seq = 0;

  void Make(DeviceOptions options = {}, int count = 40) {
    memory.records.clear();
    for (int i = 1; i <= count; ++i) memory.records.push_back("record " + std::to_string(i));
    device = std::make_unique<Device>(memory, options, [this](const std::string& e) { events.push_back(e); });
  }

  void Send(FrameType type, const std::vector<std::uint8_t>& payload, std::uint8_t s = 0) {
    std::vector<std::uint8_t> bytes;
    meridox::EncodeFrame(type, s ? s : ++seq, payload, bytes);
    device->Receive(bytes.data(), bytes.size(), 0);
  }

  // Every frame the device has to send now.
  std::vector<Frame> Drain() {
    std::vector<Frame> frames;
    std::vector<std::uint8_t> bytes;
    meridox::FrameDecoder decoder;
    for (int guard = 0; guard < 1000 && device->NextFrame(bytes); ++guard) decoder.Push(bytes.data(), bytes.size());
    Frame f;
    while (decoder.Pop(f)) frames.push_back(f);
    return frames;
  }

  meridox::Result Command(std::uint16_t code, std::int32_t value, const std::string& text1 = "") {
    Send(FrameType::kCommand, meridox::BuildCommand({code, value, text1, ""}));
    auto frames = Drain();
    EXPECT_EQ(frames.size(), 1u);
    if (frames.empty() || frames[0].type != static_cast<std::uint8_t>(FrameType::kResult)) return {};
    return *meridox::ParseResult(frames[0].payload);
  }

  // Records of the DATA frames among frames, in order; frame sizes into sizes.
  static std::vector<std::string> Records(const std::vector<Frame>& frames, std::vector<std::size_t>* sizes = nullptr) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
      if (f.type != static_cast<std::uint8_t>(FrameType::kData)) continue;
      auto d = meridox::ParseData(f.payload);
      EXPECT_TRUE(d);
      if (!d) continue;
      if (sizes) sizes->push_back(d->records.size());
      out.insert(out.end(), d->records.begin(), d->records.end());
    }
    return out;
  }
};

TEST(MeridoxSampleRecords, AreRealisticValidAndStable) {
  std::set<std::string> seen;
  for (std::uint32_t i = 1; i <= 20000; ++i) {
    const std::string r = SampleRecord(i);
    ASSERT_GE(r.size(), 40u) << r;
    ASSERT_LE(r.size(), 60u) << r;
    ASSERT_TRUE(meridox::IsValidRecord(r)) << r;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%06u;2026-", i);
    ASSERT_EQ(r.rfind(prefix, 0), 0u) << r;
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 20000u);
  EXPECT_EQ(SampleRecord(123), SampleRecord(123));
}

TEST_F(DeviceTest, AnswersInitPingAndCommands) {
  Make({}, 40);
  Send(FrameType::kInit, {meridox::kProtocolVersion}, 9);
  auto frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].seq, 9);
  auto ack = meridox::ParseInitAck(frames[0].payload);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->name, "MERIDOX");
  EXPECT_EQ(ack->recordCount, 40u);

  const struct {
    std::uint16_t code;
    std::int32_t value;
    const char* text1;
    std::int32_t result;
    std::int32_t valueOut;
  } cases[] = {
      {meridox::kOpenTransfer, 1, "5", kOk, 40},
      {meridox::kOpenTransfer, 1, "x5", kBadArgument, 1},
      {meridox::kOpenTransfer, 1, "", kBadArgument, 1},
      {meridox::kAnswerDeadline, 200, "", kOk, 200},
      {meridox::kAnswerDeadline, 5, "", kBadArgument, 5},
      {meridox::kRecordsPerFrame, 10, "", kOk, 10},
      {meridox::kRecordsPerFrame, 0, "", kBadArgument, 0},
      {meridox::kReceiveTimeout, 200, "", kOk, 200},
      {meridox::kRetryLevel, 1, "50", kOk, 1},
      {meridox::kRetryLevel, 1, "-1", kBadArgument, 1},
      {meridox::kDisplayState, 10, "", kOk, 10},
      {meridox::kEndSession, 7, "", kOk, 7},
      {meridox::kResetSession, 0, "", kOk, 0},
      {meridox::kClearDisplay, 0, "", kOk, 0},
      {meridox::kPowerOffDelay, 0, "", kOk, 0},
      {999, 3, "", meridox::kUnknownCommand, 3},
  };
  for (const auto& c : cases) {
    const auto r = Command(c.code, c.value, c.text1);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.result, c.result) << "command " << c.code << " " << c.text1;
    EXPECT_EQ(r.value, c.valueOut) << "command " << c.code;
  }
}

TEST_F(DeviceTest, StreamsWithinTheCreditAndTheFrameSize) {
  Make({}, 40);  // "record N": 8 or 9 bytes, cost 9 or 10
  Send(FrameType::kInit, {1});
  Drain();
  EXPECT_EQ(Command(meridox::kRecordsPerFrame, 4).result, kOk);
  Send(FrameType::kStream, meridox::BuildStream({3, 45}), 50);
  std::vector<std::size_t> sizes;
  auto records = Records(Drain(), &sizes);
  ASSERT_EQ(records.size(), 5u);  // 5 x 9 = 45
  EXPECT_EQ(records.front(), "record 3");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 1}));

  Send(FrameType::kCredit, meridox::BuildU32(1000), 49);  // another generation's credit: ignored
  EXPECT_TRUE(Drain().empty());
  Send(FrameType::kCredit, meridox::BuildU32(1000), 50);
  records = Records(Drain());
  ASSERT_EQ(records.size(), 33u);  // 8 .. 40
  EXPECT_EQ(records.back(), "record 40");

  EXPECT_EQ(Command(meridox::kRetryLevel, 1, "100").result, kOk);  // after two interrupted passes: a quarter
  Send(FrameType::kStream, meridox::BuildStream({1, 1000}));
  sizes.clear();
  Records(Drain(), &sizes);
  EXPECT_EQ(sizes.front(), 1u);
}

TEST_F(DeviceTest, SaysNotReadyAsOftenAsAskedThenSends) {
  DeviceOptions o;
  o.notReadyAt = 3;
  o.notReadyCount = 2;
  Make(o, 5);
  Send(FrameType::kInit, {1});
  Drain();
  Send(FrameType::kStream, meridox::BuildStream({1, 1000}));
  auto frames = Drain();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Records(frames), (std::vector<std::string>{"record 1", "record 2"}));
  ASSERT_EQ(frames[1].type, static_cast<std::uint8_t>(FrameType::kNotReady));
  EXPECT_EQ(*meridox::ParseU32(frames[1].payload), 3u);
  Send(FrameType::kStream, meridox::BuildStream({3, 1000}));
  frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, static_cast<std::uint8_t>(FrameType::kNotReady));
  Send(FrameType::kStream, meridox::BuildStream({3, 1000}));
  EXPECT_EQ(Records(Drain()), (std::vector<std::string>{"record 3", "record 4", "record 5"}));
}

TEST_F(DeviceTest, FallsSilentAtTheDropRecordUntilTheLinkIsInitialised) {
  DeviceOptions o;
  o.dropAt = 4;
  Make(o, 6);
  Send(FrameType::kInit, {1});
  Drain();
  Send(FrameType::kStream, meridox::BuildStream({1, 1000}));
  EXPECT_EQ(Records(Drain()).size(), 3u);
  EXPECT_TRUE(device->silent());
  Send(FrameType::kPing, {});
  Send(FrameType::kCommand, meridox::BuildCommand({meridox::kOpenTransfer, 1, "4", ""}));
  EXPECT_TRUE(Drain().empty());
  Send(FrameType::kInit, {1});
  EXPECT_EQ(Drain().size(), 1u);
  Send(FrameType::kStream, meridox::BuildStream({4, 1000}));
  EXPECT_EQ(Records(Drain()), (std::vector<std::string>{"record 4", "record 5", "record 6"}));  // only once
}

TEST_F(DeviceTest, AStreamPastTheLastRecordSaysSo) {
  Make({}, 2);
  Send(FrameType::kInit, {1});
  Drain();
  Send(FrameType::kStream, meridox::BuildStream({3, 1000}));
  auto frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  auto d = meridox::ParseData(frames[0].payload);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->records.empty());
  EXPECT_EQ(d->flags, meridox::kDataEnd);
}

// Each faulty device breaks its rule, and the device without the fault keeps it.
TEST_F(DeviceTest, EachFaultyDeviceBreaksItsRule) {
  const struct {
    const char* fault;
    std::function<bool()> keepsRule;
  } cases[] = {
      {"crc-without-header-check",
       [this] {
         // Its frames pass the receiver's checks.
         Send(FrameType::kInit, {1});
         std::vector<std::uint8_t> bytes;
         meridox::FrameDecoder decoder;
         while (device->NextFrame(bytes)) decoder.Push(bytes.data(), bytes.size());
         Frame f;
         const bool intact = decoder.Pop(f);
         const auto rejected = decoder.TakeRejections();
         return intact && rejected.crc == 0;
       }},
      {"answers-behind-credit",
       [this] {
         // A PING during a stream is answered before the stream's DATA frames.
         Send(FrameType::kStream, meridox::BuildStream({1, 4096}));
         Send(FrameType::kPing, {});
         const auto frames = Drain();
         return frames.size() > 2 && frames[0].type == static_cast<std::uint8_t>(FrameType::kPong);
       }},
      {"ignore-repeated-seq",
       [this] {
         // A PING and a command sent again with their seq are answered again.
         int answers = 0;
         for (int i = 0; i < 2; ++i) {
           Send(FrameType::kPing, {}, 40);
           answers += static_cast<int>(Drain().size());
         }
         for (int i = 0; i < 2; ++i) {
           Send(FrameType::kCommand, meridox::BuildCommand({meridox::kClearDisplay, 0, "", ""}), 41);
           answers += static_cast<int>(Drain().size());
         }
         return answers == 4;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Make({}, 40);
    EXPECT_TRUE(c.keepsRule()) << "the device in working order";
    const DeviceFault* fault = nullptr;
    for (const auto& f : kDeviceFaults)
      if (std::string(f.name) == c.fault) fault = &f;
    ASSERT_TRUE(fault);
    DeviceOptions faulty;
    faulty.*fault->flag = true;
    Make(faulty, 40);
    EXPECT_FALSE(c.keepsRule()) << "the faulty device";
  }
}

TEST(MeridoxFileMemory, ReadsLinesAsTheDeviceHoldsThemAndDeleteEmptiesTheFile) {
  char path[] = "/tmp/meridox-memory-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = std::string("one\r\ntw\0o\n\n", 12) + std::string(600, 'L') + "\nlast-no-newline";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  std::string error;
  auto memory = CreateFileMemory(path, error);
  ASSERT_TRUE(memory) << error;
  ASSERT_EQ(memory->Count(), 5u);
  EXPECT_EQ(memory->Record(1), "one");
  EXPECT_EQ(memory->Record(2), "two");
  EXPECT_EQ(memory->Record(3), "");
  EXPECT_EQ(memory->Record(4), std::string(meridox::kRecordMax, 'L'));
  EXPECT_EQ(memory->Record(5), "last-no-newline");
  EXPECT_TRUE(memory->Delete());
  EXPECT_EQ(memory->Count(), 0u);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
  std::remove(path);
  EXPECT_FALSE(CreateFileMemory("/nonexistent/records.txt", error));
}

}  // namespace
}  // namespace meridox_sim
