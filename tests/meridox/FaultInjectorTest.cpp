// meridox-sim's faults between its device and the line: each lost frame at its number, the
// noise the same for the same seed, and the power switch. (Falling silent at a record and
// "not ready" belong to the device: DeviceTest.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meridox/Codes.h"
#include "meridox/Protocol.h"
#include "sim/FaultInjector.h"
#include "sim/Memory.h"

namespace meridox_sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using meridox::Frame;
using meridox::FrameType;

// A device with 40 sample records behind the faults, and a host's end to drive it.
class FaultInjectorTest : public ::testing::Test {
 protected:
  // 40 records, so an unfaulted StreamAll carries 42 frames: INIT_ACK, RESULT, and one DATA per
  // record.
  std::unique_ptr<IMemory> memory = CreateGeneratedMemory(40);
  std::vector<std::string> events;
  std::unique_ptr<Device> device;
  // Declared after device, so it is destroyed before the device it was built on.
  std::unique_ptr<FaultInjector> faults;
  // Pre-incremented in Send, so the first frame of a conversation has seq 1.
  std::uint8_t seq = 0;

  // Can be called again to start over; both objects log into the same events list that Count
  // reads.
  void Make(const Faults& f) {
    auto log = [this](const std::string& e) { events.push_back(e); };
    device = std::make_unique<Device>(*memory, DeviceOptions{}, log);
    faults = std::make_unique<FaultInjector>(*device, f, log);
  }

  void Send(FrameType type, const Bytes& payload) {
    Bytes bytes;
    meridox::EncodeFrame(type, ++seq, payload, bytes);
    // Host bytes go through the injector rather than straight to the device, so a switched-off
    // device does not hear them.
    faults->Receive(bytes.data(), bytes.size(), 0);
  }
  void Init() { Send(FrameType::kInit, {meridox::kProtocolVersion}); }
  void Command(std::uint16_t code, std::int32_t value) {
    Send(FrameType::kCommand, meridox::BuildCommand({code, value, "", ""}));
  }
  // A stream of every record, one per DATA frame.
  void StreamAll() {
    // One record per DATA frame makes frame counts equal record counts, so a lost frame is exactly
    // one missing record.
    Command(meridox::kRecordsPerFrame, 1);
    // A limit of 100000 is far above what 40 records cost, so the stream runs to its end with no
    // credit needed.
    Send(FrameType::kStream, meridox::BuildStream({1, 100000}));
  }

  // The bytes of every frame the line carries now, one entry per frame.
  std::vector<Bytes> Sent() {
    std::vector<Bytes> frames;
    Bytes frame;
    // The guard caps a run at 1000 frames, so an injector that never runs dry cannot hang the
    // test.
    for (int guard = 0; guard < 1000 && faults->NextFrame(frame); ++guard) frames.push_back(frame);
    return frames;
  }
  // The frames among them that arrive intact.
  static std::vector<Frame> Decoded(const std::vector<Bytes>& sent) {
    // One decoder across all frames: a damaged frame is dropped and the frames after it still
    // decode.
    meridox::FrameDecoder decoder;
    for (const Bytes& b : sent) decoder.Push(b.data(), b.size());
    std::vector<Frame> frames;
    Frame f;
    while (decoder.Pop(f)) frames.push_back(f);
    return frames;
  }
  static std::vector<std::uint32_t> FirstIndexes(const std::vector<Frame>& frames) {
    std::vector<std::uint32_t> firsts;
    for (const Frame& f : frames)
      if (f.type == static_cast<std::uint8_t>(FrameType::kData)) firsts.push_back(meridox::ParseData(f.payload)->first);
    return firsts;
  }
  // Events that begin with `start`.
  int Count(const std::string& start) const {
    int n = 0;
    // The comparison is a prefix test; its bool adds 0 or 1.
    for (const std::string& e : events) n += e.rfind(start, 0) == 0;
    return n;
  }
};

TEST_F(FaultInjectorTest, LosesTheNthFrameOfEachKindGiven) {
  Faults f;
  // Each pair is a frame kind and the 1-based count, within that kind, of the frame to lose.
  f.lose = {{FrameType::kResult, 1}, {FrameType::kData, 2}, {FrameType::kData, 5}};
  Make(f);
  Init();
  ASSERT_EQ(Decoded(Sent()).size(), 1u);  // the INIT_ACK

  Command(meridox::kRecordsPerFrame, 1);
  // The first RESULT is lost, so this command leaves nothing on the line.
  EXPECT_TRUE(Sent().empty()) << "the first RESULT is lost";
  StreamAll();  // its RESULT is the second
  const std::vector<Frame> frames = Decoded(Sent());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().type, static_cast<std::uint8_t>(FrameType::kResult));
  const std::vector<std::uint32_t> firsts = FirstIndexes(frames);
  // 40 DATA frames less the 2nd and 5th leave 38. The firsts 1, 3, 4, 6 show that records 2 and 5
  // are gone and never sent again.
  ASSERT_EQ(firsts.size(), 38u);
  EXPECT_EQ(std::vector<std::uint32_t>(firsts.begin(), firsts.begin() + 4), (std::vector<std::uint32_t>{1, 3, 4, 6}));
  EXPECT_EQ(firsts.back(), 40u);

  EXPECT_EQ(Count("lost "), 3);
  EXPECT_EQ(Count("lost result 1"), 1);
  EXPECT_EQ(Count("lost data 2"), 1);
  EXPECT_EQ(Count("lost data 5"), 1);
}

TEST(FaultInjectorKinds, TheNamesOfTheDevicesFrames) {
  const struct {
    const char* name;
    FrameType type;
  } kinds[] = {{"init-ack", FrameType::kInitAck},
               {"pong", FrameType::kPong},
               {"result", FrameType::kResult},
               {"data", FrameType::kData},
               {"not-ready", FrameType::kNotReady}};
  for (const auto& k : kinds) {
    EXPECT_EQ(FrameKindByName(k.name), k.type) << k.name;
    EXPECT_STREQ(FrameKindName(static_cast<std::uint8_t>(k.type)), k.name);
  }
  // Names are case-sensitive and exact. "init" has no name because INIT is a host frame, and
  // FrameKindName returns null for it.
  for (const char* name : {"init", "INIT-ACK", "", "data "}) EXPECT_FALSE(FrameKindByName(name)) << name;
  EXPECT_EQ(FrameKindName(static_cast<std::uint8_t>(FrameType::kInit)), nullptr);
}

TEST_F(FaultInjectorTest, NoiseDamagesOneByteOfAFrameAndTheSeedDecidesWhich) {
  // The same conversation with the noise given; the frames the line carries.
  auto run = [this](double noise, std::uint64_t seed) {
    events.clear();
    seq = 0;
    Faults f;
    f.noise = noise;
    f.seed = seed;
    Make(f);
    Init();
    StreamAll();
    return Sent();
  };
  const std::vector<Bytes> clean = run(0, 1);
  ASSERT_EQ(clean.size(), 42u);  // INIT_ACK, RESULT, 40 DATA
  const std::vector<Bytes> noisy = run(0.5, 7);
  const int noted = Count("noise in a frame of ");

  // Noise changes bytes only: the same number of frames, each the same length.
  ASSERT_EQ(noisy.size(), clean.size());
  int damaged = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    ASSERT_EQ(noisy[i].size(), clean[i].size());
    int differing = 0;
    for (std::size_t b = 0; b < clean[i].size(); ++b) differing += noisy[i][b] != clean[i][b];
    EXPECT_LE(differing, 1) << "frame " << i;
    damaged += differing;
  }
  EXPECT_GT(damaged, 0);
  // At 0.5, some but not all of the 42 frames are damaged.
  EXPECT_LT(damaged, 42);
  // Each damaged byte is logged once.
  EXPECT_EQ(noted, damaged);

  EXPECT_EQ(run(0.5, 7), noisy) << "the same seed, the same noise";
  EXPECT_NE(run(0.5, 8), noisy);
  const std::vector<Bytes> always = run(1, 7);
  // At noise 1, every frame is damaged.
  for (std::size_t i = 0; i < clean.size(); ++i) EXPECT_NE(always[i], clean[i]) << "frame " << i;
}

TEST_F(FaultInjectorTest, SwitchedOffTheDeviceNeitherHearsNorSpeaks) {
  Faults f;
  // Off from the start: the INIT below reaches no one.
  f.off = true;
  Make(f);
  Init();
  EXPECT_TRUE(Sent().empty());
  // SwitchOff and SwitchOn return false when there is no change of state.
  EXPECT_FALSE(faults->SwitchOff()) << "off already";

  ASSERT_TRUE(faults->SwitchOn());
  EXPECT_FALSE(faults->SwitchOn()) << "on already";
  Init();
  std::vector<Frame> frames = Decoded(Sent());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(meridox::ParseInitAck(frames[0].payload)->recordCount, 40u);

  StreamAll();
  Bytes frame;
  ASSERT_TRUE(faults->NextFrame(frame));  // the RESULT
  ASSERT_TRUE(faults->NextFrame(frame));  // record 1
  ASSERT_TRUE(faults->SwitchOff());
  // The RESULT and record 1 were taken before the switch-off; nothing more follows.
  EXPECT_TRUE(Sent().empty()) << "a stream ends with the power";
  Init();  // heard by nobody

  ASSERT_TRUE(faults->SwitchOn());
  EXPECT_TRUE(Sent().empty()) << "a fresh session: no stream, and the INIT sent while off is gone";
  Init();
  frames = Decoded(Sent());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(meridox::ParseInitAck(frames[0].payload)->recordCount, 40u) << "the records are kept";

  EXPECT_EQ(events.front(), "power on");
  // Only the explicit SwitchOff is logged: neither starting off nor the refused SwitchOff counts.
  // "power on" appears once per successful SwitchOn, and it is the first event of all.
  EXPECT_EQ(Count("switched off"), 1);
  EXPECT_EQ(Count("switched on"), 2);
  EXPECT_EQ(Count("power on"), 2);
}

}  // namespace
}  // namespace meridox_sim
