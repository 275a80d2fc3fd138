// The frame codec, the payloads and the host's record stream: what the line may carry and what
// the library must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "meridox/Protocol.h"

namespace meridox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fails the test when EncodeFrame refuses the payload; the caller then gets whatever `out` holds.
Bytes Encode(std::uint8_t type, std::uint8_t seq, const Bytes& payload) {
  Bytes out;
  EXPECT_TRUE(EncodeFrame(type, seq, payload.data(), payload.size(), out));
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every byte is pushed before any frame is popped, so frames are collected only after the whole
// stream is in. A chunk of 0 means one push of the whole buffer; an empty buffer gets chunk 1 so
// the step is never zero.
std::vector<Frame> DecodeAll(const Bytes& bytes, std::size_t chunk = 0) {
  FrameDecoder d;
  std::vector<Frame> frames;
  if (chunk == 0) chunk = bytes.size() ? bytes.size() : 1;
  // The last push is cut to what is left: 11 bytes in chunks of 5 go in as 5, 5 and 1.
  for (std::size_t i = 0; i < bytes.size(); i += chunk) d.Push(bytes.data() + i, std::min(chunk, bytes.size() - i));
  Frame f;
  while (d.Pop(f)) frames.push_back(f);
  return frames;
}

// Both checks run over the nine ASCII digits, the input the published check values use.
TEST(MeridoxCrc, MatchesTheStandardCheckValues) {
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const std::uint8_t*>(check.data());
  EXPECT_EQ(Crc16(p, check.size()), 0x29B1);  // CRC-16/CCITT-FALSE
  EXPECT_EQ(Crc8(p, check.size()), 0xF4);     // CRC-8 (polynomial 0x07)
}

TEST(MeridoxFrame, EncodesTheDocumentedLayout) {
  // Worked layout: sync A5 5A, type, seq, a two-byte length, the header check, then the 2 payload
  // bytes and a 2-byte trailer, 11 bytes in all.
  const Bytes f = Encode(0x03, 0x2A, {0x10, 0x20});
  ASSERT_EQ(f.size(), kHeaderSize + 2 + kTrailerSize);
  EXPECT_EQ(f[0], 0xA5);
  EXPECT_EQ(f[1], 0x5A);
  EXPECT_EQ(f[2], 0x03);
  EXPECT_EQ(f[3], 0x2A);
  EXPECT_EQ(f[4], 2);  // length, little-endian
  EXPECT_EQ(f[5], 0);
  // The header check is a CRC-8 over the four bytes after the sync pair: type, seq and both length
  // bytes.
  EXPECT_EQ(f[6], Crc8(f.data() + 2, 4));
  // The CRC-16 covers bytes 2 to 8: the four header fields, the header check byte and the 2
  // payload bytes. It is sent high byte first, unlike the length.
  const std::uint16_t crc = Crc16(f.data() + 2, 7);
  EXPECT_EQ(f[9], crc >> 8);
  EXPECT_EQ(f[10], crc & 0xFF);
}

TEST(MeridoxFrame, RefusesToEncodeAnOverLongPayload) {
  Bytes out;
  const Bytes big(kMaxPayload + 1, 'x');
  // One byte over kMaxPayload is refused, and `out` must stay untouched.
  EXPECT_FALSE(EncodeFrame(0x84, 1, big.data(), big.size(), out));
  EXPECT_TRUE(out.empty());
}

struct StreamCase {
  const char* what;
  Bytes bytes;
  std::vector<std::uint8_t> expectedSeqs;  // seq of each frame that must come out, in order
};

Bytes Corrupt(Bytes b, std::size_t at, std::uint8_t mask = 0x01) {
  // XOR flips only the bits in `mask`, one bit by default; `at` throws if `at` lies outside the
  // frame.
  b.at(at) ^= mask;
  return b;
}

Bytes OverLongHeader() {
  // The CRC-8 is made valid, so only the length check can reject this header. No payload follows
  // it.
  Bytes h = {kSync1, kSync2, 0x84, 9, static_cast<std::uint8_t>((kMaxPayload + 1) & 0xFF),
             static_cast<std::uint8_t>((kMaxPayload + 1) >> 8), 0};
  h[6] = Crc8(h.data() + 2, 4);
  return h;
}

// Each case runs three ways: the whole buffer at once, one byte at a time, and 5-byte chunks. The
// frames that come out must not depend on how the bytes arrived.
TEST(MeridoxFrameDecoder, DeliversOnlyIntactFramesAndResynchronises) {
  const Bytes a = Encode(0x82, 1, {0});
  const Bytes b = Encode(0x83, 2, Text("payload"));
  // A payload of exactly kMaxPayload is accepted, while one byte more is rejected (the over-long
  // case below).
  const Bytes big = Encode(0x84, 3, Bytes(kMaxPayload, 'r'));
  const Bytes empty = Encode(0x02, 4, {});
  const std::vector<StreamCase> cases = {
      {"frames back to back", Cat({a, b, big, empty}), {1, 2, 3, 4}},
      {"garbage before, between and after", Cat({Text("noise\xA5"), a, {0x00, 0xA5, 0xA5}, b, Text("tail")}), {1, 2}},
      {"payload bit flipped: CRC rejects it", Cat({Corrupt(b, kHeaderSize + 3), a}), {1}},
      {"CRC byte damaged", Cat({Corrupt(a, a.size() - 1), b}), {2}},
      {"header check damaged", Cat({Corrupt(a, 6), b}), {2}},
      {"length damaged: the header check rejects it", Cat({Corrupt(b, 4, 0x40), a, empty}), {1, 4}},
      {"type damaged", Cat({Corrupt(a, 2), b}), {2}},
      {"over-long length field", Cat({OverLongHeader(), Bytes(40, 'x'), a}), {1}},
      {"first sync byte lost", Cat({Bytes(a.begin() + 1, a.end()), b}), {2}},
      {"frame cut short: the next frame inside its length is still found", Cat({Bytes(b.begin(), b.begin() + 9), a}), {1}},
      {"sync pair inside garbage", Cat({{kSync1, kSync2, 0x00, 0x00}, a}), {1}},
  };
  for (const auto& c : cases) {
    // Chunk 0 is DecodeAll's single push.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      const auto frames = DecodeAll(c.bytes, chunk);
      std::vector<std::uint8_t> seqs;
      for (const auto& f : frames) seqs.push_back(f.seq);
      EXPECT_EQ(seqs, c.expectedSeqs) << c.what << " (chunk " << chunk << ")";
    }
  }
}

TEST(MeridoxFrameDecoder, KeepsTypeAndPayloadAndCountsRejections) {
  FrameDecoder d;
  const Bytes good = Encode(0x83, 7, Text("abc"));
  // The flipped payload byte leaves the header intact, so only the CRC-16 can reject `bad`. The
  // decoder then resyncs onto `good`.
  const Bytes bad = Corrupt(good, kHeaderSize + 1);
  const Bytes all = Cat({bad, good});
  d.Push(all.data(), all.size());
  Frame f;
  ASSERT_TRUE(d.Pop(f));
  EXPECT_EQ(f.type, 0x83);
  EXPECT_EQ(f.payload, Text("abc"));
  EXPECT_FALSE(d.Pop(f));
  // TakeRejections hands over the counts and clears them, so the second call sees 0. stats() keeps
  // its own running totals.
  EXPECT_GE(d.TakeRejections().total(), 1u);
  EXPECT_EQ(d.TakeRejections().total(), 0u);
  EXPECT_EQ(d.stats().badCrc, 1u);
}

// A frame whose CRC-16 leaves out the header check byte: the commonest mistake of a device.
Bytes CrcWithoutHeaderCheck(Bytes frame) {
  // Only type, seq and length (bytes 2 to 5) plus the payload are covered; byte 6, the header
  // check, is skipped.
  Bytes covered(frame.begin() + 2, frame.begin() + 6);
  covered.insert(covered.end(), frame.begin() + kHeaderSize, frame.end() - kTrailerSize);
  const std::uint16_t crc = Crc16(covered.data(), covered.size());
  // The trailer is written high byte first, as EncodeFrame writes it.
  frame[frame.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
  frame[frame.size() - 1] = static_cast<std::uint8_t>(crc & 0xFF);
  return frame;
}

// What a receiver's trace tells a device maker: which check rejected a candidate, and what the
// first one of each kind carried.
TEST(MeridoxFrameDecoder, SaysWhichCheckRejectedACandidate) {
  const Bytes good = Encode(0x81, 1, Text("MERIDOX"));
  const struct {
    const char* what;
    Bytes bytes;
    std::uint64_t headerCheck, length, crc;
    bool crcWithoutHeaderCheck;  // the carried CRC-16 is the one without the header check byte
  } cases[] = {
      {"header check byte damaged", Corrupt(good, 6), 1, 0, 0, false},
      {"length above 1024", OverLongHeader(), 0, 1, 0, false},
      {"payload damaged", Corrupt(good, kHeaderSize + 2), 0, 0, 1, false},
      {"CRC-16 without the header check byte", CrcWithoutHeaderCheck(good), 0, 0, 1, true},
  };
  // Each case must raise exactly one kind of rejection and record the first candidate's details
  // for it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameDecoder d;
    d.Push(c.bytes.data(), c.bytes.size());
    Frame f;
    EXPECT_FALSE(d.Pop(f));
    const FrameDecoder::Rejections r = d.TakeRejections();
    EXPECT_EQ(r.headerCheck, c.headerCheck);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.crc, c.crc);
    if (c.headerCheck) {
      EXPECT_EQ(r.headerCarried, c.bytes[6]);
      EXPECT_EQ(r.headerComputed, Crc8(c.bytes.data() + 2, 4));
    }
    if (c.length) {
      // OverLongHeader announces kMaxPayload + 1, which is 1025 going by the case's own label.
      EXPECT_EQ(r.lengthField, kMaxPayload + 1);
    }
    if (c.crc) {
      // The details must describe `good`: type 0x81, seq 1 and the 7 bytes of "MERIDOX".
      EXPECT_EQ(r.crcType, 0x81);
      EXPECT_EQ(r.crcSeq, 1);
      EXPECT_EQ(r.crcLength, 7u);
      // Read back high byte first from the last two bytes.
      EXPECT_EQ(r.crcCarried, (c.bytes[c.bytes.size() - 2] << 8) | c.bytes.back());
      // Computed over byte 2 up to the end of the payload, so with the header check byte included.
      EXPECT_EQ(r.crcComputed, Crc16(c.bytes.data() + 2, c.bytes.size() - 2 - kTrailerSize));
      // The decoder also computes the CRC without byte 6. That value matches the carried one only
      // in the case built by CrcWithoutHeaderCheck.
      EXPECT_EQ(r.crcCarried == r.crcWithoutHeaderCheck, c.crcWithoutHeaderCheck);
    }
  }
}

TEST(MeridoxFrameDecoder, HoldsNoMoreThanAFrameOfUndecodedBytes) {
  FrameDecoder d;
  Bytes junk(100000, 0x11);
  // A sync byte every 997 bytes gives about a hundred false starts. None of them may make the
  // decoder keep more than one frame's worth of bytes.
  for (std::size_t i = 0; i < junk.size(); i += 997) junk[i] = kSync1;  // false starts everywhere
  d.Push(junk.data(), junk.size());
  EXPECT_LE(d.Pending(), kMaxFrame);
  // The length bytes 0x00 0x04 are little-endian, so the header announces 0x0400 = 1024 payload
  // bytes.
  const Bytes header = {kSync1, kSync2, 0x84, 1, 0x00, 0x04, 0};
  Bytes h = header;
  h[6] = Crc8(h.data() + 2, 4);  // announces 1024 bytes that never come
  d.Push(h.data(), h.size());
  // 5000 single bytes is more than the announced 1024 plus trailer, so the candidate is completed,
  // rejected and rescanned. Throughout, Pending must stay within kMaxFrame.
  for (int i = 0; i < 5000; ++i) d.Push(junk.data(), 1);
  EXPECT_LE(d.Pending(), kMaxFrame);
}

// A frame whose rest never comes (cut off, or garbage that looked like a header) holds back
// every frame pushed after it, until the receiver declares the line quiet.
TEST(MeridoxFrameDecoder, AStalledFrameGivesWayToTheFramesAfterItWhenItExpires) {
  const Bytes pong = Encode(0x82, 5, {0});
  const Bytes result = Encode(0x83, 6, Text("abc"));
  Bytes stalled = Encode(0x84, 3, Bytes(600, 'r'));
  // The header announces 600 payload bytes, and only 20 of them follow.
  stalled.resize(kHeaderSize + 20);  // announces 600 bytes, 20 of them came
  const struct {
    const char* what;
    Bytes before, after;  // pushed before and after the stall
    std::vector<std::uint8_t> seqs;
  } cases[] = {
      {"one frame after it", stalled, pong, {5}},
      {"two frames after it", stalled, Cat({pong, result}), {5, 6}},
      {"a stalled frame inside another stalled one", Cat({stalled, Bytes(stalled.begin(), stalled.begin() + 9)}),
       pong, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameDecoder d;
    d.Push(c.before.data(), c.before.size());
    d.Push(c.after.data(), c.after.size());
    Frame f;
    // The decoder is still waiting for the 600 announced bytes, which would swallow the frames
    // pushed after the stall.
    ASSERT_FALSE(d.Pop(f)) << "the stalled frame's length covers what came after it";
    // Clears any counts from before, so the stalled count read below comes from Expire alone.
    d.TakeRejections();
    // Expire gives up the unfinished candidate, and the bytes after its header are searched again.
    // The remaining frames then pop in order and nothing stays pending.
    d.Expire();
    std::vector<std::uint8_t> seqs;
    while (d.Pop(f)) seqs.push_back(f.seq);
    EXPECT_EQ(seqs, c.seqs);
    EXPECT_EQ(d.Pending(), 0u);
    EXPECT_GE(d.TakeRejections().stalled, 1u) << "something was lost: the receiver must hear of it";
  }
  FrameDecoder idle;
  // The pushed frame is complete, even though it is never popped, so Expire has nothing unfinished
  // to count as lost.
  idle.Push(pong.data(), pong.size());
  idle.Expire();
  EXPECT_EQ(idle.TakeRejections().total(), 0u) << "nothing unfinished, nothing lost";
}

// ---- payloads ----

Bytes DataPayload(std::uint32_t first, std::uint8_t flags, const std::vector<std::string>& records) {
  // The data header (first index, flags) comes first, then each record through AppendRecord.
  Bytes p = BuildDataHeader(first, flags);
  for (const auto& r : records) AppendRecord(p, r);
  return p;
}

TEST(MeridoxData, RoundTripsRecordsOfEveryLength) {
  // Lengths 127 and 128 fall on either side of the switch from a one-byte to a two-byte record
  // length. kRecordMax is the longest record allowed. Non-ASCII bytes and ';' are allowed in a
  // record.
  const std::vector<std::string> records = {"", "a", std::string(127, 'b'), std::string(128, 'c'),
                                            std::string(kRecordMax, 'd'), "\xC3\xA4\xFF;x"};
  auto d = ParseData(DataPayload(42, kDataEnd, records));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first, 42u);
  EXPECT_EQ(d->flags, kDataEnd);
  EXPECT_EQ(d->records, records);
}

TEST(MeridoxData, RejectsMalformedPayloads) {
  const Bytes good = DataPayload(5, 0, {"ok"});
  auto with = [](Bytes p, std::initializer_list<std::uint8_t> tail) {
    p.insert(p.end(), tail);
    return p;
  };
  // The two-byte length puts the low 7 bits first with the top bit set, then the rest. For 512
  // that is 0x80, 0x04, one past the 511 limit.
  Bytes tooLong = BuildDataHeader(1, 0);
  tooLong.push_back(0x80 | (512 & 0x7F));
  tooLong.push_back(512 >> 7);
  tooLong.insert(tooLong.end(), 512, 'x');
  // fault: what the refusal says, for the trace.
  const struct {
    const char* what;
    Bytes payload;
    std::string fault;
  } cases[] = {
      {"record over 511 bytes", tooLong, "over 511 bytes"},
      {"record holding NUL", DataPayload(1, 0, {std::string("a\0b", 3)}), "NUL, CR or LF"},
      {"record holding LF", DataPayload(1, 0, {"a\nb"}), "NUL, CR or LF"},
      {"record holding CR", DataPayload(1, 0, {"a\rb"}), "NUL, CR or LF"},
      {"length beyond the payload", with(BuildDataHeader(1, 0), {5, 'a', 'b'}), "runs past the payload"},
      {"two-byte length cut short", with(BuildDataHeader(1, 0), {0x85}), "runs past the payload"},
      {"non-minimal length", with(BuildDataHeader(1, 0), {0x81, 0x00, 'a'}), "two-byte record length below 128"},
      {"no records and no end mark", BuildDataHeader(1, 0), "no record and no END"},
      {"unknown flag", DataPayload(1, 0x02, {"a"}), "unknown flag"},
      {"record index 0", DataPayload(0, 0, {"a"}), "first index 0"},
      {"header cut short", Bytes(good.begin(), good.begin() + 3), "shorter than its first index"},
  };
  for (const auto& c : cases) {
    const char* fault = "";
    EXPECT_FALSE(ParseData(c.payload, &fault)) << c.what;
    // ParseData writes its fault text through the pointer, and each case checks for a fragment of
    // that text.
    EXPECT_NE(std::string(fault).find(c.fault), std::string::npos) << c.what << ": " << fault;
  }
  EXPECT_TRUE(ParseData(good));
  // An END mark without records is accepted: it tells the reader the stream stops before index 9.
  EXPECT_TRUE(ParseData(BuildDataHeader(9, kDataEnd)));  // past the last record
}

TEST(MeridoxPayloads, RoundTripAndRejectTrailingOrShortBytes) {
  // text2 is exactly kTextMax long, so it must survive the round trip whole.
  Command c{32, 1, "17", std::string(kTextMax, 't')};
  auto pc = ParseCommand(BuildCommand(c));
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->code, 32);
  EXPECT_EQ(pc->text1, "17");
  EXPECT_EQ(pc->text2.size(), kTextMax);

  Command longText{31, 1, std::string(300, 'x'), ""};
  // BuildCommand cuts a 300-byte text to kTextMax, so the parser never sees the overflow.
  EXPECT_EQ(ParseCommand(BuildCommand(longText))->text1.size(), kTextMax);  // cut when sent

  // A value of 300 needs more than one byte, so it tests the width of the value field.
  Result r{32, 1, 300};
  auto pr = ParseResult(BuildResult(r));
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->value, 300);

  // Parsers take exact lengths: one byte more on a result, or one byte less on a command, is
  // refused.
  auto trailing = BuildResult(r);
  trailing.push_back(0);
  EXPECT_FALSE(ParseResult(trailing));
  auto shortCmd = BuildCommand(c);
  shortCmd.pop_back();
  EXPECT_FALSE(ParseCommand(shortCmd));
  // The first field, start 0, is refused because record numbers begin at 1.
  EXPECT_FALSE(ParseStream(BuildStream({0, 100})));  // records count from 1
  EXPECT_FALSE(ParseInitAck(Bytes{1, 0, 0, 0, 0, 40}));  // name longer than allowed
}

// INIT_ACK in each edition: the first ends after the name, the second carries the capabilities,
// a later one may append fields that this library skips.
TEST(MeridoxPayloads, InitAckOfEachEdition) {
  // Layout: version, record count as 4 little-endian bytes, name length, name. `caps` is a 4-byte
  // little-endian capabilities word of 1.
  const Bytes first = {1, 3, 0, 0, 0, 1, 'M'};
  const Bytes caps = {1, 0, 0, 0};
  const struct {
    const char* name;
    Bytes payload;
    bool taken;
    std::uint32_t capabilities;
  } cases[] = {
      {"edition 1", first, true, 0},
      {"edition 1 with bytes after the name", [&] { Bytes b = first; b.insert(b.end(), caps.begin(), caps.end()); return b; }(), false, 0},
      {"edition 2", [&] { Bytes b = first; b[0] = 2; b.insert(b.end(), caps.begin(), caps.end()); return b; }(), true, 1},
      {"edition 2 without capabilities", [&] { Bytes b = first; b[0] = 2; return b; }(), false, 0},
      {"edition 2 with a byte after them", [&] { Bytes b = first; b[0] = 2; b.insert(b.end(), caps.begin(), caps.end()); b.push_back(9); return b; }(), false, 0},
      {"edition 3 with a field unknown here", [&] { Bytes b = first; b[0] = 3; b.insert(b.end(), caps.begin(), caps.end()); b.push_back(9); return b; }(), true, 1},
      {"edition 0", [&] { Bytes b = first; b[0] = 0; return b; }(), false, 0},
  };
  // Editions 1 and 2 must end exactly where their last field ends. Edition 3 may carry extra
  // bytes, which are skipped. Edition 0 is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = ParseInitAck(c.payload);
    ASSERT_EQ(a.has_value(), c.taken);
    if (!a) continue;
    EXPECT_EQ(a->recordCount, 3u);
    EXPECT_EQ(a->name, "M");
    EXPECT_EQ(a->capabilities, c.capabilities);
    // Rebuilding must reproduce the payload byte for byte, but only for editions this library
    // builds. Bytes a later edition adds are skipped and cannot be rebuilt.
    if (a->version <= kEdition) EXPECT_EQ(BuildInitAck(*a), c.payload);
  }
}

// ---- the host's record stream ----

class RecordStreamTest : public ::testing::Test {
 protected:
  // Built with a window of 1000, which Restart then returns as the first limit.
  RecordStream stream{1000};
  std::string record;

  RecordStream::Accept Data(std::uint8_t gen, std::uint32_t first, const std::vector<std::string>& records,
                            std::uint8_t flags = 0) {
    // The generation is passed apart from the payload; OnData compares it with the current
    // generation.
    return stream.OnData(gen, DataPayload(first, flags, records));
  }
};

TEST_F(RecordStreamTest, HandsOutRecordsInOrderAndEndsAtTheEndMark) {
  // Generation 7 starts at record 3. Before any data arrives, asking for record 3 gives kWait.
  EXPECT_EQ(stream.Restart(7, 3), 1000u);
  EXPECT_EQ(stream.TakeRecord(3, record), RecordStream::Take::kWait);
  EXPECT_EQ(Data(7, 3, {"r3", "r4"}), RecordStream::Accept::kTaken);
  EXPECT_EQ(Data(7, 5, {"r5"}, kDataEnd), RecordStream::Accept::kTaken);
  for (std::uint32_t i = 3; i <= 5; ++i) {
    ASSERT_EQ(stream.TakeRecord(i, record), RecordStream::Take::kRecord);
    EXPECT_EQ(record, "r" + std::to_string(i));
  }
  // Record 5 carried the END flag, so record 6 lies past the end.
  EXPECT_EQ(stream.TakeRecord(6, record), RecordStream::Take::kPastEnd);
}

TEST_F(RecordStreamTest, RejectsOutOfSequenceStaleAndOverrunningFrames) {
  stream.Restart(7, 1);
  // The first frame of a generation must start at the next expected index, 1 here. Index 2 would
  // leave a gap.
  EXPECT_EQ(Data(7, 2, {"skips one"}), RecordStream::Accept::kOutOfSequence);
  EXPECT_EQ(Data(6, 1, {"old generation"}), RecordStream::Accept::kStale);
  // Each record costs its length plus one, so 501 + 500 = 1001 exceeds the window of 1000.
  EXPECT_EQ(Data(7, 1, {std::string(500, 'a'), std::string(499, 'b')}), RecordStream::Accept::kOverrun);
  // The payload declares a 3-byte record but carries only 'a', so it is malformed.
  EXPECT_EQ(stream.OnData(7, Bytes{1, 0, 0, 0, 0, 3, 'a'}), RecordStream::Accept::kMalformed);
  EXPECT_EQ(Data(7, 1, {"one"}), RecordStream::Accept::kTaken);
  // Once record 1 is taken, 2 is the next expected index, so a second 1 is out of sequence.
  EXPECT_EQ(Data(7, 1, {"one again"}), RecordStream::Accept::kOutOfSequence);
  ASSERT_EQ(stream.TakeRecord(1, record), RecordStream::Take::kRecord);
  EXPECT_EQ(record, "one");  // nothing rejected reached the reader
  EXPECT_EQ(stream.bufferedRecords(), 0u);
}

TEST_F(RecordStreamTest, AnotherIndexThanTheNextOneAsksForARestart) {
  stream.Restart(1, 10);
  Data(1, 10, {"a", "b", "c"});
  // The buffer holds 10 to 12. Record 9 is already gone, and 14 would leave out 13, the next one
  // the stream can bring.
  EXPECT_EQ(stream.TakeRecord(9, record), RecordStream::Take::kRestart);   // before the buffer
  EXPECT_EQ(stream.TakeRecord(14, record), RecordStream::Take::kRestart);  // beyond the stream
  // Moving forward inside the buffer drops 11. Asking for 11 afterwards can no longer be served.
  ASSERT_EQ(stream.TakeRecord(12, record), RecordStream::Take::kRecord);   // skipping is fine
  EXPECT_EQ(record, "c");
  EXPECT_EQ(stream.TakeRecord(11, record), RecordStream::Take::kRestart);  // going back is not
}

TEST_F(RecordStreamTest, NotReadyIsReportedOnceAtItsRecordThenAskedAgain) {
  stream.Restart(1, 1);
  Data(1, 1, {"a"});
  // The payload names record 2 as not ready. Data starting there is then refused until a restart.
  EXPECT_EQ(stream.OnNotReady(1, BuildU32(2)), RecordStream::Accept::kTaken);
  EXPECT_EQ(Data(1, 2, {"too early"}), RecordStream::Accept::kOutOfSequence);
  ASSERT_EQ(stream.TakeRecord(1, record), RecordStream::Take::kRecord);  // records before it still come
  // kNotReady is reported once. Asking for the same record again asks the host to restart.
  EXPECT_EQ(stream.TakeRecord(2, record), RecordStream::Take::kNotReady);
  EXPECT_EQ(stream.TakeRecord(2, record), RecordStream::Take::kRestart);
}

TEST_F(RecordStreamTest, CreditFollowsTheReaderAndResumeKeepsTheBuffer) {
  stream.Restart(1, 1);
  // 99 bytes plus one makes each record cost 100, so the batch fills 800 of the window of 1000.
  std::vector<std::string> batch(8, std::string(99, 'x'));  // 8 x 100 cost
  ASSERT_EQ(Data(1, 1, batch), RecordStream::Accept::kTaken);
  EXPECT_FALSE(stream.CreditDue());  // nothing read yet
  ASSERT_EQ(stream.TakeRecord(1, record), RecordStream::Take::kRecord);
  ASSERT_EQ(stream.TakeRecord(2, record), RecordStream::Take::kRecord);
  // A credit is due only once at least a quarter of the window, 250, has been read.
  EXPECT_FALSE(stream.CreditDue());  // 200 freed: under a quarter window
  ASSERT_EQ(stream.TakeRecord(3, record), RecordStream::Take::kRecord);
  auto credit = stream.CreditDue();
  ASSERT_TRUE(credit);
  // Credit is cumulative: the 300 read so far plus the window of 1000.
  EXPECT_EQ(*credit, 1300u);  // read 300 + window 1000
  // Nothing has been read since the last credit, so none is due.
  EXPECT_FALSE(stream.CreditDue());

  // A lost frame: the stream is asked again from record 9; records 4..8 stay buffered, and
  // the new generation's credit counts what is buffered.
  const StreamRequest again = stream.Resume(2);
  // The stream resumes at record 9, after the 8 that arrived. Records 4 to 8 (5 × 100 = 500) still
  // sit in the buffer, so the new limit is 500.
  EXPECT_EQ(again.start, 9u);
  EXPECT_EQ(again.limit, 1000u - 500u);
  // After Resume, frames of generation 1 are stale, while generation 2 continues from 9.
  EXPECT_EQ(Data(1, 9, {"stale"}), RecordStream::Accept::kStale);
  EXPECT_EQ(Data(2, 9, {"nine"}), RecordStream::Accept::kTaken);
  for (std::uint32_t i = 4; i <= 9; ++i) ASSERT_EQ(stream.TakeRecord(i, record), RecordStream::Take::kRecord) << i;
  EXPECT_EQ(record, "nine");
}

}  // namespace
}  // namespace meridox
