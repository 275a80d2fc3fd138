// The rules of recovery: a frame held back and asked for again, a request sent again with its seq,
// and a stream resumed after the program's reconnection.
#include <algorithm>
#include <iterator>
#include <optional>

#include "conform/Common.h"
#include "conform/Conformance.h"
#include "meridox/Codes.h"
#include "meridox/Trace.h"

namespace meridox_conform {

using meridox::FrameType;

// Holds back the second DATA frame of a fresh stream, so the library has to ask again for the
// records it carried. The device must answer the new STREAM from that record, with DATA or with
// NOT_READY for it. Records 1 to min(count_, 30) must also match the first reading.
void Conformance::Retransmission() {
  if (count_ < 6) {
    Verdict(false, "not checked: the device holds fewer than 6 records");
    return;
  }
  // The shortest frames but one (a quarter of 10), so that the stream has a second frame.
  Command(meridox::kRetryLevel, meridox::kRetryLevelValue, "100");
  Command(meridox::kDisplayState, meridox::kDisplayTransferPrepared);
  const std::size_t mark = frameLog_.Mark();
  const int opened = Command(meridox::kOpenTransfer, 1, "1");
  const std::size_t stream = StreamSent(mark);
  if (stream == kNone) {
    Verdict(false, Format("not checked: command 32 started no stream (result %d)", opened));
    return;
  }
  const std::uint8_t seq = frameLog_.events[stream].frame.seq;
  // The predicate counts only DATA frames with this stream's seq and is true at the second one. n
  // is captured by value and the lambda is mutable, so the count lasts from call to call.
  tap_->Hold([seq, n = 0](const meridox::Frame& f) mutable {
    return f.type == TypeOf(FrameType::kData) && f.seq == seq && ++n == 2;
  });
  const int displayed = Command(meridox::kDisplayState, meridox::kDisplayTransferRunning);
  // With 150 records, 30 are read again; with 20, all 20 are.
  const std::uint32_t n = std::min<std::uint32_t>(count_, 30);
  std::string why;
  const bool read = ReadAgain(1, n, why);
  // The window runs from the mark to now and is recorded with 2 records per frame and the level
  // text "100".
  retransmitted_ = {mark, frameLog_.Mark(), 2, "100"};

  std::size_t held = kNone;
  // The frame log flags the held frame; the search stops at the first flagged frame.
  for (std::size_t i = mark; i < retransmitted_.to && held == kNone; ++i)
    if (frameLog_.events[i].held) held = i;
  if (held == kNone) {
    Verdict(false, Format("not checked: the stream of seq %u had no second DATA frame to hold back (%s)", seq,
                          read ? "the records came" : why.c_str()));
    return;
  }
  // The held frame's first record is the one the library must ask for again.
  const std::uint32_t missing = meridox::ParseData(frameLog_.events[held].frame.payload)->first;
  const Streams s = Analyse(mark, retransmitted_.to);
  const Generation* again = nullptr;
  // The first STREAM after the held frame that starts at the missing record is taken as the
  // library's request again.
  for (const auto& g : s.generations)
    if (g.streamEvent > held && g.start == missing && !again) again = &g;
  std::vector<std::string> faults;
  if (!read) faults.push_back(why);
  if (displayed != meridox::kOk)
    faults.push_back(Format("command 211 during the stream: result %d (see command during a stream)", displayed));
  if (!again)
    faults.push_back(Format("no STREAM from record %u followed", missing));
  else if (again->firstSent != missing && again->notReady != missing)
    faults.push_back(Format("the device answered STREAM seq=%u from record %u with %s", again->seq, missing,
                            again->firstSent ? Format("record %u", again->firstSent).c_str() : "nothing"));
  faults.insert(faults.end(), s.faults.begin(), s.faults.end());
  if (!faults.empty()) {
    Verdict(false, Join(faults));
    return;
  }
  Verdict(true, Format("DATA seq=%u from record %u held back; the library asked again with STREAM seq=%u from record "
                       "%u, and the device sent from there; records 1-%u as in the first reading",
                       seq, missing, again->seq, missing, n));
}

// Checks that a request sent again with its unchanged seq is answered again. The first RESULT, the
// first PONG and the first INIT_ACK are held back in turn. Each exchange must still end in an
// answer the library took. The first exchange that fails ends the rule with one verdict.
void Conformance::RepeatedSeq() {
  Command(meridox::kResetSession, 0);  // no stream, the settings at their defaults
  auto heldOnce = [this](FrameType type) {
    tap_->Hold([type](const meridox::Frame& f) { return f.type == TypeOf(type); });
  };
  auto seqOf = [this](const Exchange& x) {
    return x.request == kNone ? 0u : static_cast<unsigned>(frameLog_.events[x.request].frame.seq);
  };
  auto unanswered = [&](const char* answer, const Exchange& x) {
    Verdict(false, Format("the %s held back, the request (seq %u) went again %d time(s) with the same seq and got no "
                          "answer: a request sent again must be answered again",
                          answer, seqOf(x), x.tries - 1));
  };

  std::size_t mark = frameLog_.Mark();
  heldOnce(FrameType::kResult);
  int result = Command(meridox::kClearDisplay, 0);
  const Exchange command = Exchanged(mark, FrameType::kCommand, FrameType::kResult);
  if (result != meridox::kOk || command.answer == kNone) return unanswered("RESULT to command 123", command);

  mark = frameLog_.Mark();
  heldOnce(FrameType::kPong);
  result = Probe();
  const Exchange ping = Exchanged(mark, FrameType::kPing, FrameType::kPong);
  if (result != meridox::kOk || ping.answer == kNone) return unanswered("PONG to a PING", ping);

  // The program's connect: the first INIT_ACK lost, the next probe sends the INIT again.
  std::string why;
  mark = frameLog_.Mark();
  // Open with holdFirstInitAck set withholds the first INIT_ACK, as at a connect where the answer
  // is lost.
  if (!Open(why, true)) {
    stopped_ = "the port could not be opened again: " + why;
    Verdict(false, "not checked: " + stopped_);
    return;
  }
  // The first probe after the wait gets no answer and makes the library send the INIT again. The
  // second probe, after another wait, must find its INIT_ACK.
  Sleep(kProgramWaitMs);
  Probe();
  Sleep(kProgramWaitMs);
  result = Probe();
  const Exchange init = Exchanged(mark, FrameType::kInit, FrameType::kInitAck);
  if (result != meridox::kOk || init.answer == kNone) return unanswered("INIT_ACK to an INIT", init);
  Verdict(true, Format("the first answers to command 123 (seq %u), to PING seq=%u and to INIT seq=%u held back: each "
                       "request went again with its seq and was answered",
                       seqOf(command), seqOf(ping), seqOf(init)));
}

// Reconnects the way the program does after an interrupted pass and sends the session commands
// again. It then opens a transfer from the middle of the first reading. The stream must begin at
// that record, and up to 30 records must match the first reading.
void Conformance::ResumedStream() {
  // The program's reconnection after an interrupted pass, then a pass from the middle.
  Command(meridox::kEndSession, 0);
  Command(meridox::kResetSession, 0);
  std::string why;
  if (!Open(why)) {
    stopped_ = "the port could not be opened again: " + why;
    Verdict(false, "not checked: " + stopped_);
    return;
  }
  Sleep(kProgramWaitMs);
  const int probe = Probe();
  if (probe != meridox::kOk) {
    Verdict(false, Format("no answer to the probe after reconnecting: result %d", probe));
    return;
  }
  Command(meridox::kResetSession, 0);
  Command(meridox::kAnswerDeadline, meridox::kSessionAnswerDeadlineMs);
  Command(meridox::kRecordsPerFrame, meridox::kSessionRecordsPerFrame);
  Command(meridox::kReceiveTimeout, meridox::kSessionReceiveTimeoutMs);
  Command(meridox::kRetryLevel, meridox::kRetryLevelValue, "50");  // one interrupted pass
  Command(meridox::kDisplayState, meridox::kDisplayTransferPrepared);
  // With 150 records read, from is 75 and to is min(count_, 104).
  const std::uint32_t read = static_cast<std::uint32_t>(records_.size() - 1);
  // The max keeps from at record 1 when fewer than two records were read.
  const std::uint32_t from = std::max<std::uint32_t>(1, read / 2);
  const std::uint32_t to = std::min(count_, from + 29);
  const std::size_t mark = frameLog_.Mark();
  const int opened = Command(meridox::kOpenTransfer, 1, std::to_string(from));
  Command(meridox::kDisplayState, meridox::kDisplayTransferRunning);
  // ReadAgain runs only when command 32 succeeded, so why is reported only in that case.
  const bool same = opened == meridox::kOk && ReadAgain(from, to, why);
  resumed_ = {mark, frameLog_.Mark(), 5, "50"};
  const Streams s = Analyse(resumed_.from, resumed_.to);
  std::vector<std::string> faults;
  if (opened != meridox::kOk) faults.push_back(Format("command 32 from record %u: result %d", from, opened));
  if (!same && opened == meridox::kOk) faults.push_back(why);
  // Only the first generation in the window is judged for where it began.
  if (s.generations.empty() || s.generations.front().firstSent != from)
    faults.push_back(Format("the stream from record %u did not begin there", from));
  faults.insert(faults.end(), s.faults.begin(), s.faults.end());
  Verdict(faults.empty(), faults.empty() ? Format("after the program's reconnection, command 32 from record %u: the "
                                                  "stream began there; records %u-%u as in the first reading",
                                                  from, from, to)
                                         : Join(faults));
}

}  // namespace meridox_conform
