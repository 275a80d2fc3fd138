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

// Records held in a vector, numbered from 1. Record throws std::out_of_range for 0 or past the
// end. DeleteFirst clamps n to the count and always reports success. AddRecord appends "added N",
// where N is the new count.
class FakeMemory final : public IMemory {
 public:
  std::vector<std::string> records;
  std::uint32_t Count() const override { return static_cast<std::uint32_t>(records.size()); }
  std::string Record(std::uint32_t i) const override { return records.at(i - 1); }
  bool DeleteFirst(std::uint32_t n) override {
    records.erase(records.begin(), records.begin() + std::min<std::size_t>(n, records.size()));
    return true;
  }
  std::string AddRecord() override {
    records.push_back("added " + std::to_string(records.size() + 1));
    return records.back();
  }
};

// Drives a Device directly through Receive and NextFrame. seq is the next request number; it is
// not reset by Make, so it keeps counting across devices made in one test.
class DeviceTest : public ::testing::Test {
 protected:
  FakeMemory memory;
  std::vector<std::string> events;
  std::unique_ptr<Device> device;
  std::uint8_t seq = 0;

  // Refills the fake memory with "record 1" to "record count" and builds a new Device over it;
  // events is not cleared, so event lines from earlier devices stay.
  void Make(DeviceOptions options = {}, int count = 40) {
    memory.records.clear();
    for (int i = 1; i <= count; ++i) memory.records.push_back("record " + std::to_string(i));
    device = std::make_unique<Device>(memory, options, [this](const std::string& e) { events.push_back(e); });
  }

  // A zero s takes the next value of the counter, while a given s leaves the counter untouched;
  // this is how tests repeat a seq. Bytes arrive at time 0.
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

  // Sends a COMMAND with an empty second text and expects exactly one answer. A missing or
  // non-RESULT answer gives a default Result, so the caller's checks on its fields then fail.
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

// Checks 20000 sample records: each is 40 to 60 bytes, valid, begins with its index zero-padded to
// six digits and a fixed text, is distinct from every other, and comes out the same on a repeat
// call.
TEST(MeridoxSampleRecords, AreRealisticValidAndStable) {
  std::set<std::string> seen;
  for (std::uint32_t i = 1; i <= 20000; ++i) {
    const std::string r = SampleRecord(i);
    ASSERT_GE(r.size(), 40u) << r;
    ASSERT_LE(r.size(), 60u) << r;
    ASSERT_TRUE(meridox::IsValidRecord(r)) << r;
    char prefix[16];
    // Six digits, the six characters after them and the terminating NUL need 13 of the 16 bytes.
    std::snprintf(prefix, sizeof prefix, "%06u;2026-", i);
    ASSERT_EQ(r.rfind(prefix, 0), 0u) << r;
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 20000u);
  EXPECT_EQ(SampleRecord(123), SampleRecord(123));
}

// The INIT uses seq 9, and the answer must carry the same seq back; its acknowledgement reports
// the 40 records made.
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

  // Each command's expected result and returned value. An accepted OPEN TRANSFER answers with the
  // record count (40), while refusals echo the value sent. The pairs 200 and 5 for the answer
  // deadline show one accepted and one refused value.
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

// With 4 records per frame and a limit of 45, records 3 to 7 (9 bytes each, 5 x 9 = 45) go as
// frames of 4 and 1. The CREDIT must carry the stream's seq 50 to extend it. The remaining records
// 8 to 40 cost 2 x 9 + 31 x 10 = 328, well within 1000.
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

  // With 4 records per frame, a quarter is 1, so the next stream sends one record per frame.
  EXPECT_EQ(Command(meridox::kRetryLevel, 1, "100").result, kOk);  // after two interrupted passes: a quarter
  Send(FrameType::kStream, meridox::BuildStream({1, 1000}));
  sizes.clear();
  Records(Drain(), &sizes);
  EXPECT_EQ(sizes.front(), 1u);
}

// notReadyAt 3 with notReadyCount 2: the first stream sends records 1 and 2 in one DATA frame,
// then NOT_READY naming 3. A stream from 3 gets only NOT_READY, and only the third attempt
// delivers records 3 to 5.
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

// dropAt 4: the device sends records 1 to 3 and then answers nothing, not even PING or COMMAND,
// until an INIT. After that, a stream from 4 delivers records 4 to 6 without falling silent again.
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

// With 2 records, a stream from record 3 is answered by a single DATA frame with no records and
// the end flag.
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
TEST_F(DeviceTest, TheDeletionRemovesTheCountedRecordsOnceAndKeepsTheRest) {
  // For each edition and count text: the expected result, how many records remain of 40, and what
  // record 1 is afterwards (null when none remain). The acknowledgement must announce counted
  // deletion only from edition 2 on.
  const struct {
    std::uint8_t edition;
    const char* text1;
    std::int32_t result;
    std::uint32_t left;
    const char* first;  // record 1 afterwards
  } cases[] = {
      {2, "10", kOk, 30, "record 11"},
      {2, "40", kOk, 0, nullptr},
      {2, "0", kOk, 40, "record 1"},
      {2, "", kOk, 0, nullptr},            // a host of the first edition: every record
      {2, "41", kBadArgument, 40, "record 1"},  // more than it holds: nothing
      {2, "1x", kBadArgument, 40, "record 1"},
      {1, "10", kOk, 0, nullptr},          // a first-edition device deletes every record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("edition ") + std::to_string(c.edition) + " text1 \"" + c.text1 + "\"");
    DeviceOptions options;
    options.edition = c.edition;
    Make(options, 40);
    Send(FrameType::kInit, {1});
    const auto ack = meridox::ParseInitAck(Drain().at(0).payload);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->version, c.edition);
    EXPECT_EQ(ack->capabilities, c.edition >= 2 ? meridox::kCapCountedDeletion : 0u);
    // The same request twice (its answer lost): answered twice, done once.
    for (int i = 0; i < 2; ++i) {
      // Both sends use seq 50, so the second is a repeat: it must be answered again with value 1,
      // but the count afterwards shows the deletion ran once.
      Send(FrameType::kCommand, meridox::BuildCommand({meridox::kDeleteMemory, 1, c.text1, ""}), 50);
      const auto frames = Drain();
      ASSERT_EQ(frames.size(), 1u);
      const auto r = meridox::ParseResult(frames[0].payload);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->result, c.result);
      EXPECT_EQ(r->value, 1);
    }
    EXPECT_EQ(memory.Count(), c.left);
    if (c.first) EXPECT_EQ(memory.Record(1), c.first);
  }
  // The same seq in a new request (a PING between them, or a new session) deletes again.
  Make({}, 40);
  Command(meridox::kDeleteMemory, 1, "10");
  Send(FrameType::kPing, {});
  Drain();
  Send(FrameType::kCommand, meridox::BuildCommand({meridox::kDeleteMemory, 1, "10", ""}), seq - 1);
  Drain();
  EXPECT_EQ(memory.Count(), 20u);
}

// addRecordAfter 5 makes the device add a record once record 5 has been sent; no INIT is needed
// for a stream. The first stream still ends at record 5 with the end flag, and only a stream from
// 6 carries "added 6".
TEST_F(DeviceTest, ARecordCollectedAfterTheLastOneSentWaitsForTheNextStream) {
  DeviceOptions options;
  options.addRecordAfter = 5;
  Make(options, 5);
  Send(FrameType::kStream, meridox::BuildStream({1, 4096}));
  auto frames = Drain();
  EXPECT_EQ(Records(frames).size(), 5u);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(meridox::ParseData(frames.back().payload)->flags, meridox::kDataEnd);
  EXPECT_EQ(memory.Count(), 6u);
  Send(FrameType::kStream, meridox::BuildStream({6, 4096}));
  EXPECT_EQ(Records(Drain()), std::vector<std::string>{"added 6"});
}

// Each case runs first on a device without faults, where it must return true, then on a device
// with the named fault flag set, where it must return false. Make resets the 40 records between
// the two runs.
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
         // More than two frames means the stream's DATA frames were also sent, and the PONG must
         // come before them.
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
         // Two PINGs with seq 40 and two commands with seq 41 must give four answers, one for each
         // send.
         return answers == 4;
       }},
      {"ignores-deletion-count",
       [this] {
         // The records after the count stay, numbered from 1 again.
         const auto r = Command(meridox::kDeleteMemory, 1, "10");
         return r.result == kOk && memory.Count() == 30 && memory.Record(1) == "record 11";
       }},
      {"keeps-partial-frames",
       [this] {
         // A header whose payload never comes is dropped after the receive timeout, from its
         // last byte on: the PING after it is answered.
         std::vector<std::uint8_t> partial;
         // Only the first 7 bytes of a frame with a 1024-byte payload arrive at time 0. The PING
         // arrives at time 250, and a working device must have dropped the partial frame by then
         // and answer with a single PONG.
         meridox::EncodeFrame(FrameType::kCommand, 70, std::vector<std::uint8_t>(1024, 0), partial);
         device->Receive(partial.data(), 7, 0);
         std::vector<std::uint8_t> ping;
         meridox::EncodeFrame(FrameType::kPing, 71, {}, ping);
         device->Receive(ping.data(), ping.size(), 250);
         const auto frames = Drain();
         return frames.size() == 1 && frames[0].type == static_cast<std::uint8_t>(FrameType::kPong);
       }},
      {"credit-for-any-stream",
       [this] {
         // A CREDIT for the stream before the running one changes nothing.
         Send(FrameType::kStream, meridox::BuildStream({1, 9}), 60);  // "record 1" costs 9
         Send(FrameType::kStream, meridox::BuildStream({1, 9}), 61);
         Drain();
         Send(FrameType::kCredit, meridox::BuildU32(4096), 60);
         return Drain().empty();
       }},
      {"first-record-beyond-limit",
       [this] {
         // A limit below the first record's cost: nothing until CREDIT.
         Send(FrameType::kStream, meridox::BuildStream({1, 8}), 62);
         return Drain().empty();
       }},
      {"refuses-leading-zeros",
       [this] { return Command(meridox::kOpenTransfer, 1, "0001").result == kOk; }},
      {"takes-overlong-texts",
       [this] {
         // A text over 64 bytes does not fit the layout: the frame is ignored.
         meridox::PayloadWriter w;
         // Writes the command payload by hand: code, value, a length byte of 65 with 65 bytes,
         // then 0 for an empty second text. A working device gives no answer.
         w.U16(meridox::kDisplayState).I32(5).U8(65).Bytes(std::string(65, 'a').data(), 65).U8(0);
         Send(FrameType::kCommand, w.bytes());
         return Drain().empty();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Make({}, 40);
    EXPECT_TRUE(c.keepsRule()) << "the device in working order";
    const DeviceFault* fault = nullptr;
    // Finds the fault by name; the last match wins, and an unknown name stops the test.
    for (const auto& f : kDeviceFaults)
      if (std::string(f.name) == c.fault) fault = &f;
    ASSERT_TRUE(fault);
    DeviceOptions faulty;
    // flag is a pointer to a bool member of DeviceOptions, so this sets exactly the option the
    // named fault controls.
    faulty.*fault->flag = true;
    Make(faulty, 40);
    EXPECT_FALSE(c.keepsRule()) << "the faulty device";
  }
}

// A records file as the device holds it: what it cannot hold is refused, naming the line, and the
// file stays as it was; the deletion and an added record write it.
TEST(MeridoxFileMemory, HoldsTheFileAsItIsOrRefusesIt) {
  // mkstemp creates the file; its descriptor is closed at once because the test only uses the
  // path.
  char path[] = "/tmp/meridox-memory-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto put = [&](const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  };
  auto get = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string error;
  const struct {
    std::string content;
    // The explicit length 9 keeps the NUL inside the string literal; the 512-character line is one
    // past what a record may hold.
    const char* names;
  } refused[] = {
      {std::string("one\ntw\0o\n", 9), "line 2 holds a NUL"},
      {"one\ntwo\nth\rree\n", "line 3 holds a CR"},
      {"one\n" + std::string(512, 'L') + "\n", "line 2 is longer than 511"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.names);
    put(c.content);
    EXPECT_FALSE(CreateFileMemory(path, error));
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    // A refused file must be left byte for byte as it was.
    EXPECT_EQ(get(), c.content);
  }

  // Accepted: a CRLF ending is stripped, an empty line is a record, 511 bytes is allowed, and a
  // last line without a newline still counts, giving 5 records. Record 3 must equal kRecordMax
  // copies of 'L', so the test requires kRecordMax to be 511.
  put("one\r\n\n" + std::string(511, 'L') + "\nfour\nlast-no-newline");
  auto memory = CreateFileMemory(path, error);
  ASSERT_TRUE(memory) << error;
  ASSERT_EQ(memory->Count(), 5u);
  EXPECT_EQ(memory->Record(1), "one");
  EXPECT_EQ(memory->Record(2), "");
  EXPECT_EQ(memory->Record(3), std::string(meridox::kRecordMax, 'L'));
  EXPECT_EQ(memory->Record(5), "last-no-newline");
  EXPECT_TRUE(memory->DeleteFirst(3));
  // DeleteFirst rewrites the file with the remaining records, each ending in a newline, including
  // the one that had none.
  EXPECT_EQ(get(), "four\nlast-no-newline\n");
  const std::string added = memory->AddRecord();
  EXPECT_EQ(get(), "four\nlast-no-newline\n" + added + "\n");
  EXPECT_EQ(memory->Record(3), added);
  // Deleting 3 when exactly 3 remain empties the file completely.
  EXPECT_TRUE(memory->DeleteFirst(3));
  EXPECT_EQ(memory->Count(), 0u);
  EXPECT_EQ(get(), "");
  std::remove(path);
  // A path in a directory that does not exist is refused.
  EXPECT_FALSE(CreateFileMemory("/nonexistent/records.txt", error));
}

}  // namespace
}  // namespace meridox_sim
