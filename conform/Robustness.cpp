// The robustness rule: requests that no host in working order sends, each with the reaction the
// protocol requires, and after each the device must answer the next good request.
#include <functional>

#include "conform/Common.h"
#include "conform/Conformance.h"
#include "meridox/Codes.h"
#include "meridox/Trace.h"

namespace meridox_conform {

using meridox::FrameType;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The seqs of the malformed requests: far from the library's own count at this point.
constexpr std::uint8_t kSeq = 230;

Bytes Encoded(FrameType type, std::uint8_t seq, const Bytes& payload) {
  Bytes out;
  meridox::EncodeFrame(type, seq, payload, out);
  return out;
}

// A COMMAND payload with text1 as it stands, whatever its length or bytes.
Bytes RawCommand(std::uint16_t code, std::int32_t value, const std::string& text1) {
  meridox::PayloadWriter w;
  w.U16(code).I32(value).U8(static_cast<std::uint8_t>(text1.size())).Bytes(text1.data(), text1.size()).U8(0);
  return std::move(w.bytes());
}

}  // namespace

// What to send and what must come back. Steps that need more than bytes and one answer (a stream
// and its CREDIT) are a function that returns what went wrong.
struct Conformance::Malformed {
  enum Answer { kNothing, kResult, kPong };
  Malformed(const char* w, Bytes b, Answer a = kNothing, std::int32_t r = 0, std::int32_t v = 0)
      : what(w), bytes(std::move(b)), answer(a), result(r), value(v) {}
  Malformed(const char* w, std::function<std::string()> s) : what(w), steps(std::move(s)) {}

  const char* what;
  Bytes bytes;
  Answer answer = kNothing;
  std::int32_t result = 0, value = 0;  // the RESULT required (value -1: the record count)
  int waitMs = 100;                    // listened for after it
  std::function<std::string()> steps;  // instead of the above
};

std::vector<meridox::Frame> Conformance::FromDevice(std::size_t mark) const {
  std::vector<meridox::Frame> frames;
  for (std::size_t e = mark; e < frameLog_.Mark(); ++e)
    if (!frameLog_.events[e].fromHost) frames.push_back(frameLog_.events[e].frame);
  return frames;
}

std::string Conformance::TryMalformed(const Malformed& m) {
  if (m.steps) return m.steps();
  const std::size_t mark = frameLog_.Mark();
  tap_->WriteMalformed(m.bytes.data(), m.bytes.size());
  tap_->Listen(m.waitMs, m.waitMs + 300);
  const auto frames = FromDevice(mark);
  if (m.answer == Malformed::kNothing) {
    if (frames.empty()) return {};
    return Format("%s came, where the request must be ignored", meridox::FrameTypeName(frames[0].type));
  }
  if (frames.size() != 1) return Format("%zu frames came, not one answer", frames.size());
  const meridox::Frame& f = frames[0];
  const std::uint8_t seq = m.bytes.size() > 3 ? m.bytes[3] : 0;
  if (m.answer == Malformed::kPong) {
    if (f.type != TypeOf(FrameType::kPong) || f.seq != seq)
      return Format("%s seq=%u came, not PONG seq=%u", meridox::FrameTypeName(f.type), f.seq, seq);
    return {};
  }
  const auto r = f.type == TypeOf(FrameType::kResult) ? meridox::ParseResult(f.payload) : std::nullopt;
  const std::int32_t value = m.value == -1 ? static_cast<std::int32_t>(count_) : m.value;
  if (!r || f.seq != seq) return Format("%s seq=%u came, not RESULT seq=%u", meridox::FrameTypeName(f.type), f.seq, seq);
  if (r->result != m.result || r->value != value)
    return Format("result %d and value %d, not %d and %d", r->result, r->value, m.result, value);
  return {};
}

void Conformance::WriteStreamFromOne(std::uint8_t seq, std::uint32_t limit) {
  const Bytes s = Encoded(FrameType::kStream, seq, meridox::BuildStream({1, limit}));
  tap_->WriteMalformed(s.data(), s.size());
}

std::size_t Conformance::DataFramesAfter(std::size_t mark) const {
  std::size_t n = 0;
  for (const auto& f : FromDevice(mark)) n += f.type == TypeOf(FrameType::kData);
  return n;
}

void Conformance::EndStream() { Command(meridox::kEndSession, 0); }

std::string Conformance::CreditForAnOldStream(std::uint32_t firstCost) {
  if (count_ < 2 || firstCost == 0) return {};
  WriteStreamFromOne(kSeq + 5, firstCost);  // record 1, then it waits
  WriteStreamFromOne(kSeq + 6, firstCost);  // a new generation: record 1 again, then it waits
  tap_->Listen(150, 1000);
  const std::size_t mark = frameLog_.Mark();
  const Bytes credit = Encoded(FrameType::kCredit, kSeq + 5, meridox::BuildU32(1 << 20));
  tap_->WriteMalformed(credit.data(), credit.size());
  tap_->Listen(150, 1000);
  const std::size_t n = DataFramesAfter(mark);
  EndStream();
  return n ? Format("%zu DATA frame(s) came after it: a CREDIT for an old stream changes nothing", n) : "";
}

std::string Conformance::StreamBelowItsFirstCost(std::uint32_t firstCost) {
  if (firstCost == 0) return {};
  const std::size_t mark = frameLog_.Mark();
  WriteStreamFromOne(kSeq + 7, firstCost - 1);
  tap_->Listen(300, 1000);
  std::string fault;
  if (const std::size_t n = DataFramesAfter(mark))
    fault = Format("%zu DATA frame(s) came: the stream waits for CREDIT with nothing sent", n);
  const std::size_t credited = frameLog_.Mark();
  const Bytes credit = Encoded(FrameType::kCredit, kSeq + 7, meridox::BuildU32(firstCost));
  tap_->WriteMalformed(credit.data(), credit.size());
  tap_->Listen(150, 1000);
  if (fault.empty() && DataFramesAfter(credited) != 1) fault = "the CREDIT that covers record 1 brought no DATA frame";
  EndStream();
  return fault;
}

void Conformance::Robustness() {
  const std::uint32_t firstCost = CostOf(1);

  Bytes garbage(24, 0x55);
  garbage[5] = 0xA5;
  garbage[6] = 0x5A;  // a sync pair whose header check fails
  garbage[17] = 0xA5;
  Bytes badCrc = Encoded(FrameType::kPing, kSeq, {});
  badCrc.back() ^= 0xFF;
  const Bytes partial = Encoded(FrameType::kCommand, kSeq, Bytes(1024, 0));

  const std::vector<Malformed> table = {
      {"garbage bytes", garbage},
      {"a damaged CRC", badCrc},
      {"an unknown frame type", Encoded(static_cast<FrameType>(0x06), kSeq, {})},
      {"a text over 64 bytes", Encoded(FrameType::kCommand, kSeq, RawCommand(meridox::kDisplayState, 5, std::string(65, '5')))},
      {"a text holding a NUL", Encoded(FrameType::kCommand, kSeq, RawCommand(meridox::kDisplayState, 5, std::string("5\0", 2)))},
      {"a number with leading zeros", Encoded(FrameType::kCommand, kSeq + 1, RawCommand(meridox::kOpenTransfer, 1, "0001")),
       Malformed::kResult, meridox::kOk, -1},
      {"eleven digits", Encoded(FrameType::kCommand, kSeq + 2, RawCommand(meridox::kOpenTransfer, 1, "00000000001")),
       Malformed::kResult, meridox::kBadArgument, 1},
      {"a number above 4294967295", Encoded(FrameType::kCommand, kSeq + 3, RawCommand(meridox::kOpenTransfer, 1, "4294967296")),
       Malformed::kResult, meridox::kBadArgument, 1},
      {"a negative number", Encoded(FrameType::kCommand, kSeq + 4, RawCommand(meridox::kOpenTransfer, 1, "-1")),
       Malformed::kResult, meridox::kBadArgument, 1},
      {"seq 0", Encoded(FrameType::kPing, 0, {}), Malformed::kPong},
      {"a CREDIT for an old stream", [&] { return CreditForAnOldStream(firstCost); }},
      {"a STREAM whose limit is below its first record's cost", [&] { return StreamBelowItsFirstCost(firstCost); }},
      // Last: a device that keeps the partial frame swallows what comes after it.
      {"a partial frame followed by silence", 
       [&]() -> std::string {
         tap_->WriteMalformed(partial.data(), meridox::kHeaderSize + 10);
         Sleep(200 + 100);  // the receive timeout (command 152, at its default), from the last byte
         return {};
       }},
  };

  // No stream of the rules before may still be sending: anything that comes is an answer.
  EndStream();
  tap_->Listen(150, 3000);
  std::vector<std::string> faults;
  for (const Malformed& m : table) {
    meridox::Trace::Line("meridox-conform: robustness: %s", m.what);
    std::string fault = TryMalformed(m);
    const int next = Probe();  // the next good request
    if (next != meridox::kOk)
      fault += Format("%sthe PING after it: result %d, the device is out of step", fault.empty() ? "" : "; ", next);
    if (!fault.empty()) faults.push_back(std::string(m.what) + ": " + fault);
  }
  Verdict(faults.empty(), faults.empty() ? Format("%zu malformed requests met as required, and the PING after each was "
                                                  "answered", table.size())
                                         : Join(faults, 6));
}

}  // namespace meridox_conform
