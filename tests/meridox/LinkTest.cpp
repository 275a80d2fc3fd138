// The library's protocol engine against a device on an in-process line that can damage, cut
// and forge frames: only intact records in order may come out, and nothing may overrun.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "meridox/Link.h"
#include "meridox/Protocol.h"
#include "meridox/Trace.h"
#include "sim/Device.h"
#include "sim/Memory.h"

namespace meridox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Short timeouts: the cases below wait for silence on purpose (in the line's virtual time).
constexpr LinkTiming kFast{/*answerMs*/ 100, /*commandMs*/ 100, /*commandTries*/ 2, /*retransmitMs*/ 30,
                           /*silenceMs*/ 200, /*recordLimitMs*/ 600, /*resumeLimit*/ 10};

// The link's time in these tests: it moves only when the line says a read has waited, or the
// test that the caller has been away.
class VirtualLinkClock final : public ILinkClock {
 public:
  time_point Now() const override { return now_; }
  void Advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  time_point now_{std::chrono::hours(1)};
};

// A line whose far end answers host frames; a read with nothing to give waits out its timeout,
// in the line's virtual time.
class ScriptedLine : public ITransport {
 public:
  VirtualLinkClock clock;
  // Given each host frame, appends the bytes the far end sends back.
  std::function<void(const Frame&, Bytes&)> answer;
  // The time the link has spent waiting on this line for bytes that did not come.
  long long waitedMs = 0;

  bool Write(const std::uint8_t* data, std::size_t size) override {
    decoder_.Push(data, size);
    Frame f;
    while (decoder_.Pop(f)) answer(f, pending_);
    return true;
  }
  int Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) override {
    Refill(pending_);
    if (pending_.empty()) {
      waitedMs += timeoutMs;
      clock.Advance(std::chrono::milliseconds(timeoutMs));
      return 0;
    }
    const std::size_t n = std::min(max, pending_.size());
    std::memcpy(buffer, pending_.data(), n);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
  }
  void DiscardInput() override { pending_.clear(); }
  std::string Name() const override { return "scripted"; }

 protected:
  virtual void Refill(Bytes&) {}
  FrameDecoder decoder_;
  Bytes pending_;
};

// A link over the line, timed by the line's clock (the line and its clock live as long as the link).
HostLink LinkOver(std::unique_ptr<ScriptedLine> line, LinkTiming timing = kFast) {
  const ILinkClock& clock = line->clock;
  return HostLink(std::move(line), timing, clock);
}

// The link started and a transfer opened at record 1, as the download worker opens it.
void OpenTransfer(HostLink& link) {
  link.BeginInit();
  ASSERT_EQ(link.Probe("Any "), kOk);
  std::int32_t count = 1;
  ASSERT_EQ(link.Command(kOpenTransfer, count, "1", ""), kOk);
}

// A scripted device's answers to INIT, PING and COMMAND (kOpenTransfer reports count records);
// false for any other frame, which the caller answers itself.
bool AnswerLinkRequest(const Frame& f, Bytes& out, std::int32_t count) {
  switch (static_cast<FrameType>(f.type)) {
    case FrameType::kInit:
      return EncodeFrame(FrameType::kInitAck, f.seq, BuildInitAck({}), out);
    case FrameType::kPing:
      return EncodeFrame(FrameType::kPong, f.seq, Bytes{0}, out);
    case FrameType::kCommand:
      return EncodeFrame(FrameType::kResult, f.seq, BuildResult({kOpenTransfer, kOk, count}), out);
    default:
      return false;
  }
}

// The simulator's device on the far end; tamper may change each frame it sends.
class DeviceLine final : public ScriptedLine {
 public:
  DeviceLine(meridox_sim::Device& device) : device_(device) {
    answer = [this](const Frame&, Bytes&) {};
  }
  bool Write(const std::uint8_t* data, std::size_t size) override {
    device_.Receive(data, size, 0);
    return true;
  }
  std::function<void(Bytes&, int)> tamper;
  int framesSent = 0;

 private:
  void Refill(Bytes& pending) override {
    if (!pending.empty()) return;
    Bytes frame;
    if (!device_.NextFrame(frame)) return;
    ++framesSent;
    if (tamper) tamper(frame, framesSent);
    pending = frame;
  }
  meridox_sim::Device& device_;
};

class LinkWithDevice : public ::testing::Test {
 protected:
  std::unique_ptr<meridox_sim::IMemory> memory;
  std::vector<std::string> events;
  std::unique_ptr<meridox_sim::Device> device;
  DeviceLine* line = nullptr;
  std::unique_ptr<HostLink> link;

  void Make(std::uint32_t count, meridox_sim::DeviceOptions options = {}) {
    memory = meridox_sim::CreateGeneratedMemory(count);
    device = std::make_unique<meridox_sim::Device>(*memory, options, [this](const std::string& e) { events.push_back(e); });
    auto owned = std::make_unique<DeviceLine>(*device);
    line = owned.get();
    link = std::make_unique<HostLink>(LinkOver(std::move(owned)));
    link->BeginInit();
    ASSERT_EQ(link->Probe("Any "), kOk);
  }

  int Open(std::uint32_t start, std::int32_t& count) {
    count = 1;
    return link->Command(kOpenTransfer, count, std::to_string(start), "");
  }

  int Requests() const {
    int n = 0;
    for (const auto& e : events) n += e.rfind("request ", 0) == 0;
    return n;
  }
};

TEST_F(LinkWithDevice, DeliversEveryRecordIntactThroughDamagedAndLostFrames) {
  const struct {
    const char* what;
    std::function<void(Bytes&, int)> tamper;
  } cases[] = {
      {"a payload byte flipped in every 4th frame",
       [](Bytes& f, int n) {
         if (n % 4 == 0 && f.size() > 12) f[f.size() / 2] ^= 0x20;
       }},
      {"every 5th frame loses its tail",
       [](Bytes& f, int n) {
         if (n % 5 == 0) f.resize(f.size() / 2);
       }},
      {"every 3rd frame lost whole, garbage before others",
       [](Bytes& f, int n) {
         if (n % 3 == 0) f.clear();
         else f.insert(f.begin(), {0xA5, 0x00, 0x13, 0xA5});
       }},
  };
  for (const auto& c : cases) {
    events.clear();
    Make(300);
    line->tamper = c.tamper;
    std::int32_t count = 0;
    ASSERT_EQ(Open(1, count), kOk) << c.what;
    ASSERT_EQ(count, 300);
    char record[512];
    for (std::uint32_t i = 1; i <= 300; ++i) {
      int r = link->GetRecord(i, record);
      for (int retry = 0; retry < 3 && r != kOk; ++retry) r = link->GetRecord(i, record);  // as the worker resumes
      ASSERT_EQ(r, kOk) << c.what << ": record " << i;
      ASSERT_EQ(std::string(record), meridox_sim::SampleRecord(i)) << c.what;
    }
    EXPECT_GT(Requests(), 1) << c.what << ": the damage must have made the library ask again";
    EXPECT_LE(link->stream().bufferedCost(), RecordStream::kDefaultWindow);
  }
}

TEST_F(LinkWithDevice, ReportsNotReadyThenTheRecord) {
  meridox_sim::DeviceOptions o;
  o.notReadyAt = 2;
  o.notReadyCount = 3;
  Make(3, o);
  std::int32_t count = 0;
  ASSERT_EQ(Open(1, count), kOk);
  char record[512];
  EXPECT_EQ(link->GetRecord(1, record), kOk);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(link->GetRecord(2, record), kNotReady) << i;
  ASSERT_EQ(link->GetRecord(2, record), kOk);
  EXPECT_EQ(std::string(record), meridox_sim::SampleRecord(2));
  EXPECT_EQ(link->GetRecord(3, record), kOk);
  EXPECT_EQ(link->GetRecord(4, record), kErrNoRecord);
}

TEST_F(LinkWithDevice, ASilentDeviceLosesTheLinkUntilItIsInitialisedAgain) {
  meridox_sim::DeviceOptions o;
  o.dropAt = 3;
  Make(5, o);
  std::int32_t count = 0;
  ASSERT_EQ(Open(1, count), kOk);
  char record[512];
  ASSERT_EQ(link->GetRecord(1, record), kOk);
  ASSERT_EQ(link->GetRecord(2, record), kOk);
  EXPECT_EQ(link->GetRecord(3, record), kErrTimeout);
  std::int32_t v = 0;
  const auto before = events.size();
  EXPECT_EQ(link->Command(kEndSession, v, "", ""), kErrTimeout);  // lost: no waiting, nothing sent
  EXPECT_EQ(link->GetRecord(3, record), kErrTimeout);
  EXPECT_EQ(events.size(), before);
  ASSERT_EQ(link->Probe("Any "), kOk);  // INIT wakes the device
  ASSERT_EQ(Open(3, count), kOk);
  ASSERT_EQ(link->GetRecord(3, record), kOk);
  EXPECT_EQ(std::string(record), meridox_sim::SampleRecord(3));
}

TEST_F(LinkWithDevice, ChecksTheDeviceNameUnlessAnyDeviceWillDo) {
  Make(1);
  EXPECT_EQ(link->Probe("Any"), kOk);
  EXPECT_EQ(link->Probe(""), kOk);
  EXPECT_EQ(link->Probe("MERIDOX"), kOk);
  EXPECT_EQ(link->Probe("ZIRVANO"), kErrDevice);
}

TEST_F(LinkWithDevice, OpensNoStreamBeyondTheLastRecord) {
  Make(4);
  std::int32_t count = 0;
  ASSERT_EQ(Open(5, count), kOk);
  EXPECT_EQ(count, 4);
  char record[512];
  EXPECT_EQ(link->GetRecord(5, record), kErrNoRecord);
  EXPECT_EQ(link->GetRecord(0, record), kErrArgument);
}

// The deletion after a transfer: exactly the records it read, never one collected meanwhile,
// and with a device of the first edition (which deletes every record) only when it holds no other.
TEST_F(LinkWithDevice, TheDeletionRemovesOnlyTheRecordsTheTransferRead) {
  const struct {
    const char* name;
    std::uint8_t edition;
    bool addedWhileDocked;  // a record stored once the last one was sent
    std::uint32_t readUpTo;  // 6: to the count, as the program reads; 7: until told none follows
    bool loseFirstResult;    // the deletion's answer lost once: asked again with its seq
    bool reopenedPastEnd;    // a pass opened again after the last record, as after a lost link
    int result;
    std::uint32_t left;
  } cases[] = {
      {"counted, a record added", 2, true, 6, false, false, kOk, 1},
      {"counted, the answer lost once", 2, true, 6, true, false, kOk, 1},
      {"counted, nothing added", 2, false, 7, false, false, kOk, 0},
      {"counted, reopened after the last record", 2, false, 6, false, true, kOk, 0},
      {"first edition, a record added", 1, true, 6, false, false, kBadArgument, 7},
      {"first edition, nothing added", 1, false, 6, false, false, kOk, 0},
      {"the transfer not read to its end", 2, false, 3, false, false, kBadArgument, 6},
      {"not read to its end, reopened after it", 2, false, 3, false, true, kBadArgument, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    meridox_sim::DeviceOptions options;
    options.edition = c.edition;
    if (c.addedWhileDocked) options.addRecordAfter = 6;
    Make(6, options);
    EXPECT_EQ(link->edition(), c.edition);
    bool lost = false;
    line->tamper = [&](Bytes& frame, int) {
      if (c.loseFirstResult && !lost && frame[2] == static_cast<std::uint8_t>(FrameType::kResult) && frame[7] == 33) {
        lost = true;
        frame.clear();
      }
    };
    std::int32_t count = 0;
    ASSERT_EQ(Open(1, count), kOk);
    char record[512];
    for (std::uint32_t i = 1; i <= c.readUpTo; ++i)
      ASSERT_EQ(link->GetRecord(i, record), i <= 6 ? kOk : kErrNoRecord) << i;
    if (c.reopenedPastEnd) ASSERT_EQ(Open(7, count), kOk);
    std::int32_t one = 1;
    EXPECT_EQ(link->Command(kDeleteMemory, one, "", ""), c.result);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(lost, c.loseFirstResult);
    EXPECT_EQ(memory->Count(), c.left);
    if (c.left == 1) EXPECT_EQ(memory->Record(1), meridox_sim::SampleRecord(7)) << "the record collected meanwhile";
    // Those records are gone: a second deletion needs a transfer read to its end again.
    if (c.result == kOk) EXPECT_EQ(link->Command(kDeleteMemory, one, "", ""), kBadArgument);
    EXPECT_EQ(memory->Count(), c.left);
  }
}

// A device whose INIT_ACKs are lost on the line until the given one (1-based; 0: all are lost);
// once it has answered, it answers pings.
class InitLine final : public ScriptedLine {
 public:
  explicit InitLine(int firstAnswered) {
    answer = [this, firstAnswered](const Frame& f, Bytes& out) {
      if (f.type == static_cast<std::uint8_t>(FrameType::kInit) && ++inits >= firstAnswered && firstAnswered > 0)
        EncodeFrame(FrameType::kInitAck, f.seq, BuildInitAck({}), out);
      if (f.type == static_cast<std::uint8_t>(FrameType::kPing)) EncodeFrame(FrameType::kPong, f.seq, Bytes{0}, out);
    };
  }
  int inits = 0;
};

// The program waits 500 ms after opening the port and before each probe: that wait is the
// INIT's time to be answered. A probe after it waits no more, whatever the device does, and a
// lost answer costs one probe, not the device.
TEST(MeridoxLinkStart, AProbeAfterTheCallersWaitLooksWithoutWaiting) {
  const struct {
    const char* what;
    int firstAnswered;
    std::vector<int> results;  // of the probes, each after the caller's wait
    int inits;
  } cases[] = {
      {"the device answers", 1, {kOk}, 1},
      {"the first answer is lost", 2, {kErrTimeout, kOk}, 2},
      {"switched off", 0, {kErrTimeout, kErrTimeout, kErrTimeout}, 4},
  };
  const auto callersWait = std::chrono::milliseconds(kFast.probeTries * kFast.answerMs + 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto owned = std::make_unique<InitLine>(c.firstAnswered);
    InitLine& line = *owned;
    HostLink link = LinkOver(std::move(owned), kFast);
    link.BeginInit();
    std::vector<int> results;
    for (std::size_t probe = 0; probe < c.results.size(); ++probe) {
      line.clock.Advance(callersWait);
      results.push_back(link.Probe("Any "));
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(line.waitedMs, 0) << "a probe after the caller's wait must not wait on the line";
    // Each failed probe leaves a new INIT on its way, the next probe's try.
    EXPECT_EQ(line.inits, c.inits);
  }
}

// A caller that probes at once (no wait of its own) is given both tries within the probe.
TEST(MeridoxLinkStart, AProbeRightAfterOpeningWaitsForTheSecondTry) {
  auto owned = std::make_unique<InitLine>(2);
  InitLine& line = *owned;
  HostLink link = LinkOver(std::move(owned), kFast);
  link.BeginInit();
  EXPECT_EQ(link.Probe("Any "), kOk);
  EXPECT_EQ(line.inits, 2);
  EXPECT_GT(line.waitedMs, 0);
}

// A device that answers the link's requests; before its first PONG come the first bytes of a
// frame whose rest never follows (a device cut off in the middle of a frame, or noise that
// looked like a header), announcing far more bytes than the answers after it hold.
TEST(MeridoxLinkStall, AFrameCutOffDoesNotSwallowTheAnswersAfterIt) {
  auto owned = std::make_unique<ScriptedLine>();
  int pongs = 0;
  owned->answer = [&pongs](const Frame& f, Bytes& out) {
    if (f.type != static_cast<std::uint8_t>(FrameType::kPing)) {
      AnswerLinkRequest(f, out, 0);
      return;
    }
    if (++pongs == 1) {
      Bytes cut;
      EncodeFrame(FrameType::kData, 9, Bytes(600, 'x'), cut);
      out.insert(out.end(), cut.begin(), cut.begin() + 30);
    }
    EncodeFrame(FrameType::kPong, f.seq, Bytes{0}, out);
  };
  LinkTiming timing = kFast;
  timing.partialGapMs = 30;
  HostLink link = LinkOver(std::move(owned), timing);
  link.BeginInit();
  // The connect's probe and the watch's: each must find the device that is there.
  for (int probe = 0; probe < 3; ++probe) EXPECT_EQ(link.Probe("Any "), kOk) << probe;
  EXPECT_EQ(pongs, 3) << "each ping answered at its first try: the cut-off frame given up in time";
}

// Only time spent listening counts as a gap: a caller that was busy elsewhere while a frame was
// arriving finds its rest in the port's buffer, and the frame is whole.
TEST(MeridoxLinkStall, TimeAwayFromTheLineDoesNotCutAFrame) {
  class HeldLine final : public ScriptedLine {
   public:
    Bytes held;  // the rest of the second DATA frame, there once released
    bool released = false;
    int streams = 0;

   private:
    void Refill(Bytes& pending) override {
      if (released) pending.insert(pending.end(), held.begin(), held.end()), held.clear();
    }
  };
  auto owned = std::make_unique<HeldLine>();
  HeldLine& line = *owned;
  owned->answer = [&line](const Frame& f, Bytes& out) {
    if (AnswerLinkRequest(f, out, 2) || f.type != static_cast<std::uint8_t>(FrameType::kStream)) return;
    ++line.streams;
    Bytes first = BuildDataHeader(1, 0), second = BuildDataHeader(2, kDataEnd), frames;
    AppendRecord(first, "one");
    AppendRecord(second, std::string(200, 't'));
    EncodeFrame(FrameType::kData, f.seq, first, out);
    EncodeFrame(FrameType::kData, f.seq, second, frames);
    out.insert(out.end(), frames.begin(), frames.begin() + 100);
    line.held.assign(frames.begin() + 100, frames.end());
  };
  LinkTiming timing = kFast;
  timing.partialGapMs = 30;
  HostLink link = LinkOver(std::move(owned), timing);
  ASSERT_NO_FATAL_FAILURE(OpenTransfer(link));
  char record[512];
  ASSERT_EQ(link.GetRecord(1, record), kOk);
  line.clock.Advance(std::chrono::milliseconds(5 * timing.partialGapMs));  // the caller elsewhere
  line.released = true;
  ASSERT_EQ(link.GetRecord(2, record), kOk);
  EXPECT_EQ(std::string(record), std::string(200, 't'));
  EXPECT_EQ(line.streams, 1) << "the frame was whole: nothing to ask again";
}

// A device that answers every stream request with a forged frame of its choosing.
class ForgingLine final : public ScriptedLine {
 public:
  // seqShift moves the forged frame to another stream's number.
  ForgingLine(std::function<Bytes()> forge, std::uint8_t seqShift) {
    answer = [forge, seqShift](const Frame& f, Bytes& out) {
      switch (static_cast<FrameType>(f.type)) {
        case FrameType::kInit: {
          InitAck ack;
          ack.name = "MERIDOX";
          ack.recordCount = 10;
          EncodeFrame(FrameType::kInitAck, f.seq, BuildInitAck(ack), out);
          break;
        }
        case FrameType::kPing:
          EncodeFrame(FrameType::kPong, f.seq, Bytes{0}, out);
          break;
        case FrameType::kCommand: {
          auto c = ParseCommand(f.payload);
          const std::int32_t value = c->code == kOpenTransfer ? 10 : c->value;
          EncodeFrame(FrameType::kResult, f.seq, BuildResult({c->code, kOk, value}), out);
          break;
        }
        case FrameType::kStream: {
          const Bytes payload = forge();
          EncodeFrame(static_cast<std::uint8_t>(FrameType::kData), static_cast<std::uint8_t>(f.seq + seqShift),
                      payload.data(), payload.size(), out);
          break;
        }
        default:
          break;
      }
    };
  }
};

TEST(MeridoxLinkHostileDevice, NeverDeliversAForgedRecord) {
  auto dataWith = [](std::uint32_t first, const std::string& record) {
    Bytes p = BuildDataHeader(first, 0);
    const std::size_t n = record.size();
    if (n < 0x80) {
      p.push_back(static_cast<std::uint8_t>(n));
    } else {
      p.push_back(static_cast<std::uint8_t>(0x80 | (n & 0x7F)));
      p.push_back(static_cast<std::uint8_t>(n >> 7));
    }
    p.insert(p.end(), record.begin(), record.end());
    return p;
  };
  const struct {
    const char* what;
    std::function<Bytes()> forge;
    bool staleGeneration;
  } cases[] = {
      {"a record of 512 bytes", [&]() { return dataWith(1, std::string(512, 'x')); }, false},
      {"a record of 700 bytes", [&]() { return dataWith(1, std::string(700, 'x')); }, false},
      {"a NUL inside the record", [&]() { return dataWith(1, std::string("ab\0cd", 5)); }, false},
      {"the wrong record", [&]() { return dataWith(2, "record two"); }, false},
      {"another stream's frame", [&]() { return dataWith(1, "stale"); }, true},
  };
  for (const auto& c : cases) {
    auto owned = std::make_unique<ForgingLine>(c.forge, c.staleGeneration ? 100 : 0);
    HostLink link = LinkOver(std::move(owned), kFast);
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(OpenTransfer(link));
    char record[600];
    std::memset(record, 0x5C, sizeof record);
    const int r = link.GetRecord(1, record);
    EXPECT_NE(r, kOk) << c.what;
    EXPECT_NE(r, kNotReady) << c.what;
    for (std::size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(record[i], 0x5C) << c.what << ": byte " << i << " written";
  }
}

TEST(MeridoxLinkHostileDevice, AFloodBeyondTheCreditStaysBounded) {
  // Each request is answered with far more than its credit: the library keeps what the
  // credit allows and refuses the rest.
  auto owned = std::make_unique<ScriptedLine>();
  owned->answer = [](const Frame& f, Bytes& out) {
    if (AnswerLinkRequest(f, out, 1000) || f.type != static_cast<std::uint8_t>(FrameType::kStream)) return;
    const auto s = ParseStream(f.payload);
    std::uint32_t index = s->start;
    for (int frame = 0; frame < 12; ++frame) {
      Bytes p = BuildDataHeader(index, 0);
      AppendRecord(p, std::string(500, 'a'));
      AppendRecord(p, std::string(500, 'b'));
      index += 2;
      EncodeFrame(FrameType::kData, f.seq, p, out);
    }
  };
  HostLink link = LinkOver(std::move(owned), kFast);
  ASSERT_NO_FATAL_FAILURE(OpenTransfer(link));
  char record[512];
  ASSERT_EQ(link.GetRecord(1, record), kOk);
  EXPECT_EQ(std::string(record), std::string(500, 'a'));
  EXPECT_LE(link.stream().bufferedCost(), RecordStream::kDefaultWindow);
  EXPECT_LE(link.stream().bufferedRecords(), RecordStream::kDefaultWindow / 501);
}

// The trace names the check that refused a frame and what the frame carried, so that a device
// maker reading it knows what to fix. Each device answers the stream request wrongly in one way.
TEST(MeridoxLinkTrace, NamesTheCheckThatRejectedAFrame) {
  auto data = [](std::uint8_t seq, std::uint32_t first, const std::vector<std::string>& records) {
    Bytes payload = BuildDataHeader(first, 0), out;
    for (const auto& r : records) AppendRecord(payload, r);
    EncodeFrame(FrameType::kData, seq, payload, out);
    return out;
  };
  const std::string half(495, 'h');  // two of them fill a frame: 992 of credit
  const struct {
    const char* what;
    std::function<Bytes(std::uint8_t seq)> answer;
    std::vector<std::string> says;
  } cases[] = {
      {"header check byte damaged",
       [&](std::uint8_t seq) {
         Bytes b = data(seq, 1, {"one"});
         b[6] ^= 0x20;
         return b;
       },
       {"rejected by the header check: byte 6 is 0x"}},
      {"length above 1024",
       [](std::uint8_t seq) {
         Bytes b = {kSync1, kSync2, 0x84, seq, 0x01, 0x04, 0};
         b[6] = Crc8(b.data() + 2, 4);
         b.resize(40, 'x');
         return b;
       },
       {"rejected by the length: 1025 is above 1024"}},
      {"CRC-16 without the header check byte",
       [&](std::uint8_t seq) {
         Bytes b = data(seq, 1, {"one"});
         Bytes covered(b.begin() + 2, b.begin() + 6);
         covered.insert(covered.end(), b.begin() + kHeaderSize, b.end() - kTrailerSize);
         const std::uint16_t crc = Crc16(covered.data(), covered.size());
         b[b.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
         b[b.size() - 1] = static_cast<std::uint8_t>(crc);
         return b;
       },
       {"rejected by the CRC-16: DATA", "it is the CRC-16 without the header check byte"}},
      {"a record skipped", [&](std::uint8_t seq) { return data(seq, 2, {"two"}); },
       {"rejected by the sequence check: record 2, expected 1"}},
      {"more than the credit",
       [&](std::uint8_t seq) {
         Bytes b;
         for (std::uint32_t first = 1; first <= 9; first += 2) {
           const Bytes frame = data(seq, first, {half, half});
           b.insert(b.end(), frame.begin(), frame.end());
         }
         return b;
       },
       {"rejected by the credit: its records cost 992, 3968 of the limit 4096 were sent before it"}},
      {"a record with a line feed", [&](std::uint8_t seq) { return data(seq, 1, {"a\nb"}); },
       {"rejected by its layout: a record holds NUL, CR or LF"}},
  };
  char path[] = "/tmp/meridox-trace-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::trunc).close();
    setenv("MERIDOX_TRACE", path, 1);
    Trace::Configure();
    auto owned = std::make_unique<ScriptedLine>();
    owned->answer = [&c](const Frame& f, Bytes& out) {
      if (AnswerLinkRequest(f, out, 10) || f.type != static_cast<std::uint8_t>(FrameType::kStream)) return;
      const Bytes b = c.answer(f.seq);
      out.insert(out.end(), b.begin(), b.end());
    };
    HostLink link = LinkOver(std::move(owned), kFast);
    ASSERT_NO_FATAL_FAILURE(OpenTransfer(link));
    char record[512];
    int result = kOk;
    for (int index = 1; index <= 11 && result == kOk; ++index) result = link.GetRecord(index, record);
    EXPECT_NE(result, kOk) << "the refused frame's records must not come";
    unsetenv("MERIDOX_TRACE");
    Trace::Configure();  // closes the file
    std::ifstream in(path);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& line : c.says) EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  }
  std::remove(path);
}

}  // namespace
}  // namespace meridox
