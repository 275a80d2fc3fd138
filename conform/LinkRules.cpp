// The rules of the link and the commands: the link start, the commands and their refusals, the
// transfer opened, requests during a stream, and the probe between streams.
#include <algorithm>
#include <iterator>
#include <optional>

#include "conform/Common.h"
#include "conform/Conformance.h"
#include "meridox/Codes.h"
#include "meridox/Trace.h"

namespace meridox_conform {

using meridox::FrameType;

// ---- the rules ----

void Conformance::LinkStart() {
  tap_->Listen(kProgramWaitMs, kProgramWaitMs);  // the program's wait; the answer's time taken as it comes
  // The first probe is what lets the INIT sent by Open get its answer. When it fails, a second
  // probe after the program's wait repeats the program's own retry. A success only at that second
  // probe is still failed below.
  const int first = Probe();
  int second = first;
  if (first != meridox::kOk) {
    Sleep(kProgramWaitMs);  // the program's next probe finds the answer to the INIT sent again
    second = Probe();
  }
  // Exchanged from mark 0 looks at the whole frame log, so the INIT sent by Open counts, along
  // with every time it went out.
  const Exchange init = Exchanged(0, FrameType::kInit, FrameType::kInitAck);
  std::optional<meridox::InitAck> ack;
  if (init.answer != kNone) ack = meridox::ParseInitAck(frameLog_.events[init.answer].frame.payload);
  // When the library took no INIT_ACK, the verdict says what did come. It names the first INIT_ACK
  // the device sent, whether it parsed or not, and how many device frames failed their checks.
  // stopped_ is then set.
  if (second != meridox::kOk || !ack) {
    std::string seen = Format("no INIT_ACK that the library took, to INIT seq=%u sent %d times",
                              init.request == kNone ? 0 : frameLog_.events[init.request].frame.seq, init.tries);
    // Only the first INIT_ACK from the device is described; the loop breaks after it.
    for (const auto& e : frameLog_.events) {
      if (e.fromHost || e.frame.type != TypeOf(FrameType::kInitAck)) continue;
      seen += meridox::ParseInitAck(e.frame.payload)
                  ? Format("; an INIT_ACK came with seq %u", e.frame.seq)
                  : std::string("; an INIT_ACK came that does not fit its layout (see frame checks)");
      break;
    }
    if (frameLog_.rejected.total() > 0)
      seen += Format("; %llu frame(s) from the device failed their checks (see frame checks)",
                     static_cast<unsigned long long>(frameLog_.rejected.total()));
    Verdict(false, seen);
    stopped_ = "the link did not start";
    return;
  }
  // count_ is the record count that later rules compare with, such as the count command 32 reports
  // in OpenTransfer.
  count_ = ack->recordCount;
  std::string seen = Format("INIT_ACK seq=%u after %lld ms: version %u, %u records, name %s",
                            frameLog_.events[init.answer].frame.seq, init.ms, ack->version, ack->recordCount,
                            meridox::Trace::Quote(ack->name.c_str(), meridox::kNameMax).c_str());
  bool ok = true;
  seen += Format(", capabilities 0x%x", ack->capabilities);
  if (ack->capabilities & meridox::kCapCountedDeletion) seen += " (counted deletion)";
  // A device announcing a newer version is still judged by the rules of kEdition.
  if (ack->version > meridox::kEdition) seen += Format("; checked as edition %u", meridox::kEdition);
  // An answer only at the second probe means the first INIT went unanswered within the program's
  // wait. The rule then fails even though the link started.
  if (first != meridox::kOk) {
    ok = false;
    seen += "; it came only at the second probe, after the INIT went again: the first INIT was not answered in time";
  } else if (init.ms > AllowedMs(init)) {
    ok = false;
    seen += Format("; more than %lld ms (50 ms and the line time)", AllowedMs(init));
  }
  Verdict(ok, seen);
  // A probe while no stream has run yet, judged with the one after a stream.
  const std::size_t mark = frameLog_.Mark();
  Probe();
  idlePing_ = Exchanged(mark, FrameType::kPing, FrameType::kPong);
}

namespace {

// One command with its value and text1, and the result the device must give to it.
struct CommandCase {
  int code;
  std::int32_t value;
  const char* text1;
  int result;  // the device's answer
};

}  // namespace

// Sends the program's connect commands in the order the table lists them. Each command gets its
// own mark, so Exchanged sees only that command's frames. A case is failed on the first mismatch,
// checked in this order: result, echoed value, answer time. The slowest time is kept even for a
// case that failed.
void Conformance::Commands() {
  // The program's commands at a connect and before a transfer, with its values.
  static constexpr CommandCase kProgram[] = {
      {meridox::kResetSession, 0, "", meridox::kOk},
      {meridox::kAnswerDeadline, meridox::kSessionAnswerDeadlineMs, "", meridox::kOk},
      {meridox::kRecordsPerFrame, meridox::kSessionRecordsPerFrame, "", meridox::kOk},
      {meridox::kReceiveTimeout, meridox::kSessionReceiveTimeoutMs, "", meridox::kOk},
      {meridox::kRetryLevel, meridox::kRetryLevelValue, "0", meridox::kOk},
      {meridox::kPowerOffDelay, 0, "", meridox::kOk},
      {meridox::kClearDisplay, 0, "", meridox::kOk},
      {meridox::kDisplayState, meridox::kDisplayTransferPrepared, "", meridox::kOk},
  };
  std::vector<std::string> faults;
  long long slowest = 0;
  for (const CommandCase& c : kProgram) {
    const std::size_t mark = frameLog_.Mark();
    std::int32_t value = 0;
    const int result = Command(c.code, c.value, c.text1, &value);
    // Exchanged takes the first COMMAND from the mark and its first RESULT, with the time between
    // them.
    const Exchange x = Exchanged(mark, FrameType::kCommand, FrameType::kResult);
    if (result != c.result)
      faults.push_back(Format("command %d (value %d, text1 \"%s\"): result %d", c.code, c.value, c.text1, result));
    else if (value != c.value)
      faults.push_back(Format("command %d: the value came back as %d, not %d", c.code, value, c.value));
    else if (x.ms > AllowedMs(x))
      faults.push_back(Format("command %d answered after %lld ms, more than %lld (50 ms and the line time)", c.code,
                              x.ms, AllowedMs(x)));
    slowest = std::max(slowest, x.ms);
  }
  Verdict(faults.empty(), faults.empty() ? Format("%zu commands answered with result 1 and their value, the slowest "
                                                  "after %lld ms",
                                                  std::size(kProgram), slowest)
                                         : Join(faults));
}

// Each case must be refused with its listed result and still echo its value; answer times are not
// judged here. Code 999 must get kUnknownCommand. The other cases carry a value or text the
// command must refuse, such as records per frame 0 and 65, or a command 32 text with a trailing
// space.
void Conformance::CommandRefusals() {
  static constexpr CommandCase kRefused[] = {
      {999, 7, "", meridox::kUnknownCommand},
      {meridox::kRecordsPerFrame, 0, "", meridox::kBadArgument},
      {meridox::kRecordsPerFrame, 65, "", meridox::kBadArgument},
      {meridox::kAnswerDeadline, 9, "", meridox::kBadArgument},
      {meridox::kAnswerDeadline, 10001, "", meridox::kBadArgument},
      {meridox::kReceiveTimeout, 19, "", meridox::kBadArgument},
      {meridox::kPowerOffDelay, 241, "", meridox::kBadArgument},
      {meridox::kRetryLevel, 1, "1001", meridox::kBadArgument},
      {meridox::kRetryLevel, 1, "-1", meridox::kBadArgument},
      {meridox::kRetryLevel, 1, "", meridox::kBadArgument},
      {meridox::kOpenTransfer, 1, "0", meridox::kBadArgument},
      {meridox::kOpenTransfer, 1, "1 ", meridox::kBadArgument},
  };
  std::vector<std::string> faults;
  for (const CommandCase& c : kRefused) {
    std::int32_t value = 0;
    const int result = Command(c.code, c.value, c.text1, &value);
    if (result != c.result)
      faults.push_back(Format("command %d (value %d, text1 \"%s\"): result %d, not %d", c.code, c.value, c.text1,
                              result, c.result));
    else if (value != c.value)
      faults.push_back(Format("command %d: the value came back as %d, not %d", c.code, value, c.value));
  }
  Verdict(faults.empty(),
          faults.empty() ? Format("%zu refused as they must be: 3 for an unknown code, 4 for values and texts out of "
                                  "range, each with its value",
                                  std::size(kRefused))
                         : Join(faults));
}

void Conformance::OpenTransfer() {
  const std::size_t mark = frameLog_.Mark();
  std::int32_t count = 0;
  const int result = Command(meridox::kOpenTransfer, 1, "1", &count);
  // StreamSent finds the STREAM the library sent for this command 32, or kNone when it sent none.
  const std::size_t stream = StreamSent(mark);
  // The first reading's window starts at this mark, with 10 records per frame and the retry level
  // text "0"; its end is not set here.
  first_ = {mark, 0, 10, "0"};
  if (result != meridox::kOk) {
    noStream_ = "command 32 failed";
    Verdict(false, Format("command 32 from record 1: result %d", result));
    return;
  }
  // A success with no STREAM means the library started no stream, taken here as a device without
  // records. noStream_ then holds why the first stream's rules cannot be checked.
  if (stream == kNone) {
    noStream_ = "the device holds no records";
    Verdict(false, Format("command 32 from record 1: result 1, %d records: the check needs a device that holds "
                          "records (at least 150)",
                          count));
    return;
  }
  firstSeq_ = frameLog_.events[stream].frame.seq;
  // The program's next steps while the stream runs: command 211, and the watch's probe.
  std::size_t at = frameLog_.Mark();
  commandDuring_.result = Command(meridox::kDisplayState, meridox::kDisplayTransferRunning);
  commandDuring_.x = Exchanged(at, FrameType::kCommand, FrameType::kResult);
  at = frameLog_.Mark();
  probeDuring_.result = Probe();
  probeDuring_.x = Exchanged(at, FrameType::kPing, FrameType::kPong);
  // Then the device is left at its first limit until it stops.
  tap_->Listen(300, 5000);
  // quietAtLimit_ marks the point where the device had gone quiet at its first limit; the credit
  // rules judge from it.
  quietAtLimit_ = frameLog_.Mark();
  // The line rate over the whole window, from command 32 to the quiet, tells JudgeDuring whether
  // the line was paced.
  bytesPerSecond_ = LineRate(mark, quietAtLimit_);

  // The count from command 32 must equal the count INIT_ACK gave.
  const bool ok = static_cast<std::uint32_t>(count) == count_;
  Verdict(ok, Format("result 1, %d records%s; the library sent STREAM seq=%u from record 1 with the limit 4096", count,
                     ok ? " as INIT_ACK said" : Format(", but INIT_ACK said %u", count_).c_str(), firstSeq_));
}

// Judges one request sent while the first stream ran. No request in the log means the link was
// down. No answer means the DATA frames that came after the request are reported instead. On a
// line faster than kPacedAtMost the order of frames shows nothing, so the rule is skipped.
// Otherwise it fails when more than kDataAheadAtMost DATA frames came before the answer, or the
// result was not kOk.
void Conformance::JudgeDuring(const During& d, const char* request, const char* answer) {
  const Exchange& x = d.x;
  if (x.request == kNone) {
    Verdict(false, Format("not checked: the link was down after the request before (the probe sent INIT), result %d",
                          d.result));
    return;
  }
  const unsigned seq = frameLog_.events[x.request].frame.seq;
  if (x.answer == kNone) {
    Verdict(false, Format("no %s to %s (seq %u, sent %d times); %d DATA frames (%zu bytes) came after it: an answer "
                          "goes before the DATA frames not yet begun",
                          answer, request, seq, x.tries, x.dataAhead, x.bytesAhead));
    return;
  }
  std::string seen = Format("%s after %d DATA frame(s) (%zu bytes), %lld ms after %s", answer, x.dataAhead,
                            x.bytesAhead, x.ms, request);
  if (d.result != meridox::kOk) seen += Format("; result %d", d.result);
  if (bytesPerSecond_ > kPacedAtMost) {
    Skip(seen + Format("; not judged: the line carried %.0f bytes a second, more than 38400 baud can, and only a line "
                       "at that pace shows the order",
                       bytesPerSecond_));
    return;
  }
  const bool ahead = x.dataAhead > kDataAheadAtMost;
  Verdict(!ahead && d.result == meridox::kOk,
          seen + (ahead ? ": an answer goes before the DATA frames not yet begun" : ""));
}

void Conformance::CommandDuringStream() { JudgeDuring(commandDuring_, "command 211", "RESULT"); }

void Conformance::ProbeDuringStream() { JudgeDuring(probeDuring_, "the PING", "PONG"); }

// Compares the probe made at the link start with one made now, when no stream should run. Each
// PING must have gone out and been answered at its first try within AllowedMs. Each PONG must
// carry the single state byte 0.
void Conformance::ProbeBetweenStreams() {
  // A stream still running (a memory larger than the first reading) is ended first.
  if (records_.empty() || count_ > records_.size() - 1) Command(meridox::kEndSession, 0);
  const std::size_t mark = frameLog_.Mark();
  Probe();
  const Exchange after = Exchanged(mark, FrameType::kPing, FrameType::kPong);
  std::vector<std::string> faults;
  std::vector<long long> times;
  for (const Exchange* x : std::initializer_list<const Exchange*>{&idlePing_, &after}) {
    const char* when = x == &idlePing_ ? "at the start" : "after a stream";
    if (x->request == kNone) {
      faults.push_back(Format("%s: no PING went out (the link was down)", when));
      continue;
    }
    const std::uint8_t seq = frameLog_.events[x->request].frame.seq;
    if (x->answer == kNone) {
      faults.push_back(Format("%s: no PONG to PING seq=%u sent %d times", when, seq, x->tries));
      continue;
    }
    const auto& pong = frameLog_.events[x->answer].frame.payload;
    // An empty payload is printed as state 255, so the message still has a number.
    if (pong != std::vector<std::uint8_t>{0})
      faults.push_back(Format("%s: PONG with state %u while no stream runs, not 0", when, pong.empty() ? 255 : pong[0]));
    // A PONG that came only to a resent PING fails whatever its time; the time is judged only for
    // an answer to the first try.
    if (x->tries > 1)
      faults.push_back(Format("%s: PONG only to the PING sent again (seq %u)", when, seq));
    else if (x->ms > AllowedMs(*x))
      faults.push_back(Format("%s: PONG after %lld ms, more than %lld (50 ms and the line time)", when, x->ms,
                              AllowedMs(*x)));
    // Only exchanges that got this far add a time. times[0] and times[1] are read only when faults
    // is empty, and then both exchanges got here.
    times.push_back(x->ms);
  }
  Verdict(faults.empty(), faults.empty() ? Format("PONG with state 0 after %lld ms at the start and %lld ms after a "
                                                  "stream",
                                                  times[0], times[1])
                                         : Join(faults));
}

}  // namespace meridox_conform
