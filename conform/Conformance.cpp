#include "conform/Conformance.h"

#include "conform/Common.h"

#include <algorithm>
#include <cstdarg>
#include <iterator>
#include <optional>
#include <thread>

#include "meridox/Codes.h"
#include "meridox/Trace.h"
#include "meridox/Transport.h"

namespace meridox_conform {

using meridox::FrameType;

namespace {

constexpr int kProgramWaitMs = 500;          // the program's wait after opening and before a probe
constexpr std::uint32_t kReadAtMost = 300;   // records of the first reading: enough for every rule
constexpr int kAnswerMs = 50;                // the device's time to answer
constexpr int kPortSlackMs = 20;             // the host's reading and an adapter's buffers
constexpr int kDataAheadAtMost = 3;          // on the line, waiting behind it, in the adapter
constexpr double kPacedAtMost = 2 * 3840.0;  // bytes a second: faster is no 38400-baud line

// A host frame after which the device sends nothing more for the streams before it.
bool EndsStreams(const meridox::Frame& f) {
  if (f.type == TypeOf(FrameType::kInit)) return true;
  if (f.type != TypeOf(FrameType::kCommand)) return false;
  const auto c = meridox::ParseCommand(f.payload);
  return c && meridox::EndsStream(c->code);
}

}  // namespace

Conformance::Conformance(Options options, std::FILE* out) : options_(options), out_(out) {}

Conformance::~Conformance() { Close(); }

const Conformance::Generation* Conformance::Streams::Find(std::uint8_t seq) const {
  for (auto it = generations.rbegin(); it != generations.rend(); ++it)
    if (it->seq == seq) return &*it;
  return nullptr;
}

Conformance::Generation* Conformance::Streams::Find(std::uint8_t seq) {
  return const_cast<Generation*>(static_cast<const Streams*>(this)->Find(seq));
}

// ---- the link, as the program uses it ----

bool Conformance::Open(std::string& why, bool holdFirstInitAck) {
  Close();
  meridox::OpenFailure failure = meridox::OpenFailure::kOther;
  auto port = meridox::OpenSerialPort(options_.com, 38400, why, failure);
  if (!port) return false;
  auto tap = std::make_unique<Tap>(std::move(port), journal_);
  tap_ = tap.get();
  if (holdFirstInitAck) tap_->Hold([](const meridox::Frame& f) { return f.type == TypeOf(FrameType::kInitAck); });
  link_ = std::make_unique<meridox::HostLink>(std::move(tap));
  link_->BeginInit();
  return true;
}

void Conformance::Close() {
  link_.reset();
  tap_ = nullptr;
}

int Conformance::Probe() { return link_ ? link_->Probe("Any ") : meridox::kErrNotOpen; }

int Conformance::Command(int code, std::int32_t value, const std::string& text1, std::int32_t* out) {
  if (!link_) return meridox::kErrNotOpen;
  const int result = link_->Command(code, value, text1, "");
  if (out) *out = value;
  return result;
}

int Conformance::Get(std::uint32_t index, std::string& record, int* notReady) {
  if (!link_) return meridox::kErrNotOpen;
  char buffer[meridox::kRecordMax + 1];
  for (int tries = 0;; ++tries) {
    const int result = link_->GetRecord(index, buffer);
    if (result == meridox::kNotReady && tries < 50) {
      if (notReady) ++*notReady;
      Sleep(20);
      continue;
    }
    if (result == meridox::kOk) record = buffer;
    return result;
  }
}

bool Conformance::ReadAgain(std::uint32_t from, std::uint32_t to, std::string& why, std::uint32_t shift) {
  std::string record;
  for (std::uint32_t i = from; i <= to; ++i) {
    const int result = Get(i, record);
    if (result != meridox::kOk) {
      why = Format("record %u: result %d", i, result);
      return false;
    }
    if (i + shift < records_.size() && record != records_[i + shift]) {
      why = shift ? Format("record %u is not record %u of the first reading", i, i + shift)
                  : Format("record %u is not the one of the first reading", i);
      return false;
    }
  }
  return true;
}

bool Conformance::ReadAll(std::int32_t& count, std::string& why, std::uint32_t shift) {
  count = -1;
  const int opened = Command(meridox::kOpenTransfer, 1, "1", &count);
  if (opened != meridox::kOk || count < 0) {
    why = Format("command 32 from record 1: result %d", opened);
    return false;
  }
  return count == 0 || ReadAgain(1, static_cast<std::uint32_t>(count), why, shift);
}

std::uint32_t Conformance::CostOf(std::uint32_t index) const {
  return index > 0 && index < records_.size() ? meridox::RecordCost(records_[index].size()) : 0;
}

// ---- what the journal shows ----

Conformance::Exchange Conformance::Exchanged(std::size_t mark, FrameType request, FrameType answer) const {
  Exchange x;
  const auto& events = journal_.events;
  for (std::size_t i = mark; i < events.size() && x.request == kNone; ++i)
    if (events[i].fromHost && events[i].frame.type == TypeOf(request)) x.request = i;
  if (x.request == kNone) return x;
  const std::uint8_t seq = events[x.request].frame.seq;
  for (std::size_t i = x.request; i < events.size(); ++i) {
    const Journal::Event& e = events[i];
    if (e.fromHost) {
      x.tries += e.frame.type == TypeOf(request) && e.frame.seq == seq;
      continue;
    }
    if (x.answer != kNone) continue;
    if (e.frame.type == TypeOf(answer) && e.frame.seq == seq && !e.held) {
      x.answer = i;
      x.ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.at - events[x.request].at).count();
    } else if (e.frame.type == TypeOf(FrameType::kData)) {
      ++x.dataAhead;
      x.bytesAhead += meridox::kHeaderSize + e.frame.payload.size() + meridox::kTrailerSize;
    }
  }
  return x;
}

long long Conformance::AllowedMs(const Exchange& x) const {
  std::size_t bytes = 0;
  for (std::size_t i : {x.request, x.answer})
    if (i != kNone) bytes += meridox::kHeaderSize + journal_.events[i].frame.payload.size() + meridox::kTrailerSize;
  return kAnswerMs + LineMs(bytes) + kPortSlackMs;
}

std::size_t Conformance::StreamSent(std::size_t mark) const {
  for (std::size_t i = mark; i < journal_.events.size(); ++i)
    if (journal_.events[i].fromHost && journal_.events[i].frame.type == TypeOf(FrameType::kStream)) return i;
  return kNone;
}

Conformance::Streams Conformance::Analyse(std::size_t from, std::size_t to) const {
  Streams s;
  const auto& events = journal_.events;
  to = std::min(to, events.size());
  // A stream the host asked for before the window: its frames may still be on their way.
  auto askedBefore = [&](std::uint8_t seq) {
    for (std::size_t i = from; i-- > 0;)
      if (events[i].fromHost && events[i].frame.type == TypeOf(FrameType::kStream) && events[i].frame.seq == seq)
        return true;
    return false;
  };
  for (std::size_t i = from; i < to; ++i) {
    const meridox::Frame& f = events[i].frame;
    if (events[i].fromHost) {
      if (f.type == TypeOf(FrameType::kStream)) {
        if (const auto r = meridox::ParseStream(f.payload)) {
          Generation g;
          g.seq = f.seq;
          g.start = g.next = r->start;
          g.limit = r->limit;
          g.streamEvent = i;
          s.generations.push_back(g);
        }
      } else if (f.type == TypeOf(FrameType::kCredit)) {
        Generation* g = s.Find(f.seq);
        const auto limit = meridox::ParseU32(f.payload);
        if (g && limit) g->credit = *limit;
      } else if (EndsStreams(f)) {
        for (auto& g : s.generations) g.endedByHost = true;
      }
      continue;
    }
    const bool data = f.type == TypeOf(FrameType::kData);
    if (!data && f.type != TypeOf(FrameType::kNotReady)) continue;
    const char* name = meridox::FrameTypeName(f.type);
    Generation* g = s.Find(f.seq);
    if (!g) {
      if (!askedBefore(f.seq)) s.faults.push_back(Format("%s seq=%u, the seq of no STREAM", name, f.seq));
      continue;
    }
    // A frame or two of a replaced stream may still have been on their way; more are the device
    // sending for a generation it should have left.
    if (g != &s.generations.back() && ++g->afterReplaced > static_cast<std::size_t>(kDataAheadAtMost)) {
      if (g->afterReplaced == static_cast<std::size_t>(kDataAheadAtMost) + 1)
        s.faults.insert(s.faults.begin(),
                        Format("the stream generation: %s frames with seq=%u went on after STREAM seq=%u replaced "
                               "that stream; from a new STREAM on, every DATA and NOT_READY carries its seq",
                               name, f.seq, s.generations.back().seq));
      continue;
    }
    std::uint32_t first = 0;
    const auto d = data ? meridox::ParseData(f.payload) : std::nullopt;
    const auto index = data ? std::nullopt : meridox::ParseU32(f.payload);
    if (data ? !d : !index) continue;  // its layout is the frame checks' business
    first = data ? d->first : *index;
    if (g->ended || g->notReady)
      s.faults.push_back(Format("%s seq=%u for record %u after the stream's %s", name, f.seq, first,
                                g->ended ? "END" : "NOT_READY"));
    else if (first != g->next)
      s.faults.push_back(Format("%s seq=%u for record %u, where record %u was due", name, f.seq, first, g->next));
    if (!data) {
      g->notReady = first;
      continue;
    }
    if (g->frames++ == 0) g->firstSent = first;
    for (const auto& r : d->records) g->cost += meridox::RecordCost(r.size());
    g->next = first + static_cast<std::uint32_t>(d->records.size());
    g->maxRecords = std::max(g->maxRecords, d->records.size());
    g->ended = g->ended || (d->flags & meridox::kDataEnd) != 0;
  }
  return s;
}

// ---- output ----

void Conformance::Verdict(bool passed, const std::string& seen) {
  std::fprintf(out_, "%s  %s: %s\n", passed ? "PASS" : "FAIL", rule_, seen.c_str());
  std::fflush(out_);
  meridox::Trace::Line("meridox-conform: %s %s", passed ? "PASS" : "FAIL", rule_);
  ++(passed ? passed_ : failed_);
}

void Conformance::Skip(const std::string& why) {
  std::fprintf(out_, "SKIP  %s: %s\n", rule_, why.c_str());
  std::fflush(out_);
}

int Conformance::Run(std::string& why) {
  struct Rule {
    const char* name;
    void (Conformance::*check)();
    bool firstStream;  // needs the stream that command 32 started
  };
  static constexpr Rule kRules[] = {
      {"link start", &Conformance::LinkStart, false},
      {"commands", &Conformance::Commands, false},
      {"command refusals", &Conformance::CommandRefusals, false},
      {"open transfer", &Conformance::OpenTransfer, false},
      {"command during a stream", &Conformance::CommandDuringStream, true},
      {"probe during a stream", &Conformance::ProbeDuringStream, true},
      {"records in order", &Conformance::RecordsInOrder, true},
      {"credit at its limit", &Conformance::CreditAtLimit, true},
      {"credit as a new total", &Conformance::CreditAsTotal, true},
      {"not ready", &Conformance::NotReady, true},
      {"probe between streams", &Conformance::ProbeBetweenStreams, false},
      {"past the last record", &Conformance::PastTheLastRecord, false},
      {"retransmission", &Conformance::Retransmission, true},
      {"repeated seq", &Conformance::RepeatedSeq, false},
      {"resumed stream", &Conformance::ResumedStream, true},
      {"records per frame", &Conformance::RecordsPerFrame, true},
      {"robustness", &Conformance::Robustness, false},
      {"deletion", &Conformance::Deletion, false},
      {"frame checks", &Conformance::FrameChecks, false},
  };
  if (!Open(why)) return -1;
  for (const Rule& rule : kRules) {
    rule_ = rule.name;
    meridox::Trace::Line("meridox-conform: %s", rule_);
    const bool lastOne = rule.check == &Conformance::FrameChecks;
    if (rule.check == &Conformance::Deletion && !options_.allowDelete)
      Skip("not asked: --allow-delete lets it delete every record and check that");
    else if (!stopped_.empty() && !lastOne)
      Verdict(false, "not checked: " + stopped_);
    else if (rule.firstStream && !noStream_.empty())
      Verdict(false, "not checked: " + noStream_);
    else
      (this->*rule.check)();
  }
  if (stopped_.empty()) {
    // As the program leaves a device: the settings at their defaults, the session ended.
    Command(meridox::kResetSession, 0);
    Command(meridox::kEndSession, 0);
  }
  Close();
  std::fprintf(out_, "%d passed, %d failed\n", passed_, failed_);
  std::fflush(out_);
  return failed_;
}

// ---- the rules ----

void Conformance::LinkStart() {
  tap_->Listen(kProgramWaitMs, kProgramWaitMs);  // the program's wait; the answer's time taken as it comes
  const int first = Probe();
  int second = first;
  if (first != meridox::kOk) {
    Sleep(kProgramWaitMs);  // the program's next probe finds the answer to the INIT sent again
    second = Probe();
  }
  const Exchange init = Exchanged(0, FrameType::kInit, FrameType::kInitAck);
  std::optional<meridox::InitAck> ack;
  if (init.answer != kNone) ack = meridox::ParseInitAck(journal_.events[init.answer].frame.payload);
  if (second != meridox::kOk || !ack) {
    std::string seen = Format("no INIT_ACK that the library took, to INIT seq=%u sent %d times",
                              init.request == kNone ? 0 : journal_.events[init.request].frame.seq, init.tries);
    for (const auto& e : journal_.events) {
      if (e.fromHost || e.frame.type != TypeOf(FrameType::kInitAck)) continue;
      seen += meridox::ParseInitAck(e.frame.payload)
                  ? Format("; an INIT_ACK came with seq %u", e.frame.seq)
                  : std::string("; an INIT_ACK came that does not fit its layout (see frame checks)");
      break;
    }
    if (journal_.rejected.total() > 0)
      seen += Format("; %llu frame(s) from the device failed their checks (see frame checks)",
                     static_cast<unsigned long long>(journal_.rejected.total()));
    Verdict(false, seen);
    stopped_ = "the link did not start";
    return;
  }
  count_ = ack->recordCount;
  std::string seen = Format("INIT_ACK seq=%u after %lld ms: version %u, %u records, name %s",
                            journal_.events[init.answer].frame.seq, init.ms, ack->version, ack->recordCount,
                            meridox::Trace::Quote(ack->name.c_str(), meridox::kNameMax).c_str());
  bool ok = true;
  seen += Format(", capabilities 0x%x", ack->capabilities);
  if (ack->capabilities & meridox::kCapCountedDeletion) seen += " (counted deletion)";
  if (ack->version > meridox::kEdition) seen += Format("; checked as edition %u", meridox::kEdition);
  if (first != meridox::kOk) {
    ok = false;
    seen += "; it came only at the second probe, after the INIT went again: the first INIT was not answered in time";
  } else if (init.ms > AllowedMs(init)) {
    ok = false;
    seen += Format("; more than %lld ms (50 ms and the line time)", AllowedMs(init));
  }
  Verdict(ok, seen);
  // A probe while no stream has run yet, judged with the one after a stream.
  const std::size_t mark = journal_.Mark();
  Probe();
  idlePing_ = Exchanged(mark, FrameType::kPing, FrameType::kPong);
}

namespace {

struct CommandCase {
  int code;
  std::int32_t value;
  const char* text1;
  int result;  // the device's answer
};

}  // namespace

void Conformance::Commands() {
  // The program's commands at a connect and before a transfer, with its values.
  static constexpr CommandCase kProgram[] = {
      {meridox::kResetSession, 0, "", meridox::kOk},     {meridox::kAnswerDeadline, 200, "", meridox::kOk},
      {meridox::kRecordsPerFrame, 10, "", meridox::kOk}, {meridox::kReceiveTimeout, 200, "", meridox::kOk},
      {meridox::kRetryLevel, 1, "0", meridox::kOk},      {meridox::kPowerOffDelay, 0, "", meridox::kOk},
      {meridox::kClearDisplay, 0, "", meridox::kOk},     {meridox::kDisplayState, 10, "", meridox::kOk},
  };
  std::vector<std::string> faults;
  long long slowest = 0;
  for (const CommandCase& c : kProgram) {
    const std::size_t mark = journal_.Mark();
    std::int32_t value = 0;
    const int result = Command(c.code, c.value, c.text1, &value);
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
  const std::size_t mark = journal_.Mark();
  std::int32_t count = 0;
  const int result = Command(meridox::kOpenTransfer, 1, "1", &count);
  const std::size_t stream = StreamSent(mark);
  first_ = {mark, 0, 10, "0"};
  if (result != meridox::kOk) {
    noStream_ = "command 32 failed";
    Verdict(false, Format("command 32 from record 1: result %d", result));
    return;
  }
  if (stream == kNone) {
    noStream_ = "the device holds no records";
    Verdict(false, Format("command 32 from record 1: result 1, %d records: the check needs a device that holds "
                          "records (at least 150)",
                          count));
    return;
  }
  firstSeq_ = journal_.events[stream].frame.seq;
  // The program's next steps while the stream runs: command 211, and the watch's probe.
  std::size_t at = journal_.Mark();
  commandDuring_.result = Command(meridox::kDisplayState, 5);
  commandDuring_.x = Exchanged(at, FrameType::kCommand, FrameType::kResult);
  at = journal_.Mark();
  probeDuring_.result = Probe();
  probeDuring_.x = Exchanged(at, FrameType::kPing, FrameType::kPong);
  // Then the device is left at its first limit until it stops.
  tap_->Listen(300, 5000);
  quietAtLimit_ = journal_.Mark();
  bytesPerSecond_ = LineRate(mark, quietAtLimit_);

  const bool ok = static_cast<std::uint32_t>(count) == count_;
  Verdict(ok, Format("result 1, %d records%s; the library sent STREAM seq=%u from record 1 with the limit 4096", count,
                     ok ? " as INIT_ACK said" : Format(", but INIT_ACK said %u", count_).c_str(), firstSeq_));
}

double Conformance::LineRate(std::size_t from, std::size_t to) const {
  std::size_t bytes = 0, frames = 0;
  Clock::time_point first{}, last{};
  for (std::size_t i = from; i < to; ++i) {
    const Journal::Event& e = journal_.events[i];
    if (e.fromHost || e.frame.type != TypeOf(FrameType::kData)) continue;
    // From the end of the first frame on: the bytes after it took the time after it.
    if (frames++ == 0) first = e.at;
    else bytes += meridox::kHeaderSize + e.frame.payload.size() + meridox::kTrailerSize;
    last = e.at;
  }
  if (frames < 2) return 0;  // nothing to tell: taken as paced
  const double seconds = std::chrono::duration<double>(last - first).count();
  return seconds > 0 ? static_cast<double>(bytes) / seconds : 1e12;
}

// An answer while the stream runs comes after the frame on the line and one waiting behind it
// (and what an adapter holds), not behind the credit. Only a line at its pace shows the order.
void Conformance::JudgeDuring(const During& d, const char* request, const char* answer) {
  const Exchange& x = d.x;
  if (x.request == kNone) {
    Verdict(false, Format("not checked: the link was down after the request before (the probe sent INIT), result %d",
                          d.result));
    return;
  }
  const unsigned seq = journal_.events[x.request].frame.seq;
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

// The first reading, after the device stopped at its limit of 4096: the records taken one by
// one, and at the first CREDIT the device is left to stop once more.
void Conformance::RecordsInOrder() {
  const std::uint32_t n = std::min(count_, kReadAtMost);
  records_.assign(n + 1, std::string());
  std::string record;
  for (std::uint32_t i = 1; i <= n; ++i) {
    const std::size_t before = journal_.Mark();
    const int result = Get(i, record, &notReadyAnswers_);
    if (result != meridox::kOk) {
      readFailure_ = Format("record %u: result %d", i, result);
      records_.resize(i);
      break;
    }
    records_[i] = record;
    if (quietAtCredit_ == 0) {
      for (std::size_t e = before; e < journal_.Mark(); ++e) {
        const Journal::Event& ev = journal_.events[e];
        if (ev.fromHost && ev.frame.type == TypeOf(FrameType::kCredit) && ev.frame.seq == firstSeq_) {
          tap_->Listen(300, 5000);
          quietAtCredit_ = journal_.Mark();
          break;
        }
      }
    }
  }
  first_.to = journal_.Mark();
  const Streams s = Analyse(first_.from, first_.to);
  std::vector<std::string> faults = s.faults;
  if (!readFailure_.empty()) faults.insert(faults.begin(), readFailure_);
  std::size_t frames = 0;
  for (const auto& g : s.generations) frames += g.frames;
  Verdict(faults.empty(), faults.empty() ? Format("records 1-%u came in order, in %zu DATA frame(s) of %zu stream(s)",
                                                  n, frames, s.generations.size())
                                         : Join(faults));
}

// The device's stop at a limit of the first stream: at most the limit, and only where the next
// record would have gone beyond it.
void Conformance::JudgeStop(std::size_t quietAt, bool atCredit) {
  const Streams s = Analyse(first_.from, quietAt ? quietAt : first_.to);
  const Generation* g = s.Find(firstSeq_);
  const std::uint32_t limit = !g ? 0 : atCredit ? g->credit : g->limit;
  const char* name = atCredit ? "the new total of the first CREDIT" : "the first limit";
  const char* more = atCredit ? "5120" : "4096";
  if (quietAt == 0 || !g || limit == 0 || s.generations.size() != 1 || g->endedByHost) {
    Verdict(false, g && (g->ended || g->notReady) && !g->endedByHost
                       ? Format("not checked: the first stream ended before %s was due; the check needs records "
                                "that cost more than %s (at least 150 records)",
                                name, more)
                       : Format("not checked: the library asked again or started the link afresh before %s was "
                                "reached (see the rules above)",
                                name));
    return;
  }
  const auto cost = static_cast<unsigned long long>(g->cost);
  const std::uint32_t next = CostOf(g->next);
  if (g->ended || g->notReady) {
    Verdict(false, Format("not checked: the stream ended (%s) at %llu, within %s %u; the check needs records that "
                          "cost more than %s (at least 150 records)",
                          g->ended ? "END" : "NOT_READY", cost, name, limit, more));
  } else if (g->cost > limit) {
    Verdict(false, Format("the device sent %llu in the stream, beyond %s %u%s", cost, name, limit,
                          atCredit ? ": the limit is the new total since the STREAM, not an increase" : ""));
  } else if (next == 0) {
    Verdict(false, Format("not checked: record %u, the next one, was not read", g->next));
  } else if (g->cost + next <= limit) {
    Verdict(false, Format("the device stopped at %llu of %s %u, though record %u (cost %u) fitted: the limit may be "
                          "reached exactly",
                          cost, name, limit, g->next, next));
  } else {
    Verdict(true, Format("the device sent %llu of %s %u and waited; record %u (cost %u) would have gone beyond it",
                         cost, name, limit, g->next, next));
  }
}

void Conformance::CreditAtLimit() { JudgeStop(quietAtLimit_, false); }

void Conformance::CreditAsTotal() { JudgeStop(quietAtCredit_, true); }

void Conformance::NotReady() {
  const Streams s = Analyse(first_.from, first_.to);
  std::vector<std::string> faults;
  std::vector<std::uint32_t> records;
  int frames = 0, reachedLibrary = 0;
  for (std::size_t i = first_.from; i < first_.to; ++i) {
    const Journal::Event& e = journal_.events[i];
    if (e.fromHost || e.frame.type != TypeOf(FrameType::kNotReady)) continue;
    const auto index = meridox::ParseU32(e.frame.payload);
    if (!index) continue;
    ++frames;
    reachedLibrary += !e.held;
    if (std::find(records.begin(), records.end(), *index) == records.end()) records.push_back(*index);
    // Asked again from that record, the device sends it or says again that it is not ready.
    for (const auto& g : s.generations) {
      if (g.streamEvent < i || g.start != *index) continue;
      if (g.firstSent != *index && g.notReady != *index)
        faults.push_back(Format("asked again for record %u (STREAM seq=%u), the device sent %s", *index, g.seq,
                                g.firstSent ? Format("record %u", g.firstSent).c_str() : "nothing"));
      break;
    }
  }
  for (const auto& f : s.faults)
    if (f.rfind("NOT_READY", 0) == 0 || f.find("after the stream's NOT_READY") != std::string::npos) faults.push_back(f);
  if (frames == 0) {
    Skip("no NOT_READY came: the device had every record within the answer deadline (200 ms)");
    return;
  }
  if (reachedLibrary != notReadyAnswers_)
    faults.push_back(Format("%d NOT_READY frame(s) came, but the library answered 2 %d time(s)", reachedLibrary,
                            notReadyAnswers_));
  std::string which;
  for (std::uint32_t index : records) which += Format("%s%u", which.empty() ? "" : ", ", index);
  Verdict(faults.empty(), faults.empty() ? Format("%d NOT_READY for record(s) %s, each for the next record of its "
                                                  "stream and its last frame; asked again, the device sent the record or "
                                                  "NOT_READY again; each was one answer 2",
                                                  frames, which.c_str())
                                         : Join(faults));
}

void Conformance::ProbeBetweenStreams() {
  // A stream still running (a memory larger than the first reading) is ended first.
  if (records_.empty() || count_ > records_.size() - 1) Command(meridox::kEndSession, 0);
  const std::size_t mark = journal_.Mark();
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
    const std::uint8_t seq = journal_.events[x->request].frame.seq;
    if (x->answer == kNone) {
      faults.push_back(Format("%s: no PONG to PING seq=%u sent %d times", when, seq, x->tries));
      continue;
    }
    const auto& pong = journal_.events[x->answer].frame.payload;
    if (pong != std::vector<std::uint8_t>{0})
      faults.push_back(Format("%s: PONG with state %u while no stream runs, not 0", when, pong.empty() ? 255 : pong[0]));
    if (x->tries > 1)
      faults.push_back(Format("%s: PONG only to the PING sent again (seq %u)", when, seq));
    else if (x->ms > AllowedMs(*x))
      faults.push_back(Format("%s: PONG after %lld ms, more than %lld (50 ms and the line time)", when, x->ms,
                              AllowedMs(*x)));
    times.push_back(x->ms);
  }
  Verdict(faults.empty(), faults.empty() ? Format("PONG with state 0 after %lld ms at the start and %lld ms after a "
                                                  "stream",
                                                  times[0], times[1])
                                         : Join(faults));
}

void Conformance::PastTheLastRecord() {
  std::vector<std::string> faults;
  const std::uint32_t past = count_ + 1;
  std::int32_t count = 0;
  const int result = Command(meridox::kOpenTransfer, 1, std::to_string(past), &count);
  if (result != meridox::kOk || static_cast<std::uint32_t>(count) != count_)
    faults.push_back(Format("command 32 from record %u: result %d and %d records, not 1 and %u", past, result, count,
                            count_));
  // A stream from beyond the last record: an empty DATA frame with END.
  std::size_t mark = journal_.Mark();
  std::string record;
  int got = Get(past, record);
  Streams s = Analyse(mark, journal_.Mark());
  if (got != meridox::kErrNoRecord)
    faults.push_back(Format("record %u: result %d, not -6", past, got));
  if (s.generations.empty() || s.generations.front().frames != 1 || s.generations.front().firstSent != past ||
      s.generations.front().next != past || !s.generations.front().ended)
    faults.push_back(Format("a stream from record %u was not answered with an empty DATA frame with END from %u", past,
                            past));
  // A stream from the last record: that record, with END.
  if (count_ > 0) {
    mark = journal_.Mark();
    got = Get(count_, record);
    s = Analyse(mark, journal_.Mark());
    if (got != meridox::kOk)
      faults.push_back(Format("record %u, the last: result %d", count_, got));
    else if (count_ < records_.size() && record != records_[count_])
      faults.push_back(Format("record %u, the last, is not the one of the first reading", count_));
    if (s.generations.empty() || s.generations.front().firstSent != count_ || !s.generations.front().ended ||
        s.generations.front().frames != 1)
      faults.push_back(Format("the stream from record %u, the last, brought no single DATA frame with END", count_));
  }
  faults.insert(faults.end(), s.faults.begin(), s.faults.end());
  Verdict(faults.empty(), faults.empty() ? Format("command 32 from record %u: result 1 and %u records; a stream from "
                                                  "there: an empty DATA frame with END; a stream from record %u: the "
                                                  "record with END",
                                                  past, count_, count_)
                                         : Join(faults));
}

void Conformance::Retransmission() {
  if (count_ < 6) {
    Verdict(false, "not checked: the device holds fewer than 6 records");
    return;
  }
  // The shortest frames but one (a quarter of 10), so that the stream has a second frame.
  Command(meridox::kRetryLevel, 1, "100");
  Command(meridox::kDisplayState, 10);
  const std::size_t mark = journal_.Mark();
  const int opened = Command(meridox::kOpenTransfer, 1, "1");
  const std::size_t stream = StreamSent(mark);
  if (stream == kNone) {
    Verdict(false, Format("not checked: command 32 started no stream (result %d)", opened));
    return;
  }
  const std::uint8_t seq = journal_.events[stream].frame.seq;
  tap_->Hold([seq, n = 0](const meridox::Frame& f) mutable {
    return f.type == TypeOf(FrameType::kData) && f.seq == seq && ++n == 2;
  });
  const int displayed = Command(meridox::kDisplayState, 5);
  const std::uint32_t n = std::min<std::uint32_t>(count_, 30);
  std::string why;
  const bool read = ReadAgain(1, n, why);
  retransmitted_ = {mark, journal_.Mark(), 2, "100"};

  std::size_t held = kNone;
  for (std::size_t i = mark; i < retransmitted_.to && held == kNone; ++i)
    if (journal_.events[i].held) held = i;
  if (held == kNone) {
    Verdict(false, Format("not checked: the stream of seq %u had no second DATA frame to hold back (%s)", seq,
                          read ? "the records came" : why.c_str()));
    return;
  }
  const std::uint32_t missing = meridox::ParseData(journal_.events[held].frame.payload)->first;
  const Streams s = Analyse(mark, retransmitted_.to);
  const Generation* again = nullptr;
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

void Conformance::RepeatedSeq() {
  Command(meridox::kResetSession, 0);  // no stream, the settings at their defaults
  auto heldOnce = [this](FrameType type) {
    tap_->Hold([type](const meridox::Frame& f) { return f.type == TypeOf(type); });
  };
  auto seqOf = [this](const Exchange& x) {
    return x.request == kNone ? 0u : static_cast<unsigned>(journal_.events[x.request].frame.seq);
  };
  auto unanswered = [&](const char* answer, const Exchange& x) {
    Verdict(false, Format("the %s held back, the request (seq %u) went again %d time(s) with the same seq and got no "
                          "answer: a request sent again must be answered again",
                          answer, seqOf(x), x.tries - 1));
  };

  std::size_t mark = journal_.Mark();
  heldOnce(FrameType::kResult);
  int result = Command(meridox::kClearDisplay, 0);
  const Exchange command = Exchanged(mark, FrameType::kCommand, FrameType::kResult);
  if (result != meridox::kOk || command.answer == kNone) return unanswered("RESULT to command 123", command);

  mark = journal_.Mark();
  heldOnce(FrameType::kPong);
  result = Probe();
  const Exchange ping = Exchanged(mark, FrameType::kPing, FrameType::kPong);
  if (result != meridox::kOk || ping.answer == kNone) return unanswered("PONG to a PING", ping);

  // The program's connect: the first INIT_ACK lost, the next probe sends the INIT again.
  std::string why;
  mark = journal_.Mark();
  if (!Open(why, true)) {
    stopped_ = "the port could not be opened again: " + why;
    Verdict(false, "not checked: " + stopped_);
    return;
  }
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
  Command(meridox::kAnswerDeadline, 200);
  Command(meridox::kRecordsPerFrame, 10);
  Command(meridox::kReceiveTimeout, 200);
  Command(meridox::kRetryLevel, 1, "50");  // one interrupted pass
  Command(meridox::kDisplayState, 10);
  const std::uint32_t read = static_cast<std::uint32_t>(records_.size() - 1);
  const std::uint32_t from = std::max<std::uint32_t>(1, read / 2);
  const std::uint32_t to = std::min(count_, from + 29);
  const std::size_t mark = journal_.Mark();
  const int opened = Command(meridox::kOpenTransfer, 1, std::to_string(from));
  Command(meridox::kDisplayState, 5);
  const bool same = opened == meridox::kOk && ReadAgain(from, to, why);
  resumed_ = {mark, journal_.Mark(), 5, "50"};
  const Streams s = Analyse(resumed_.from, resumed_.to);
  std::vector<std::string> faults;
  if (opened != meridox::kOk) faults.push_back(Format("command 32 from record %u: result %d", from, opened));
  if (!same && opened == meridox::kOk) faults.push_back(why);
  if (s.generations.empty() || s.generations.front().firstSent != from)
    faults.push_back(Format("the stream from record %u did not begin there", from));
  faults.insert(faults.end(), s.faults.begin(), s.faults.end());
  Verdict(faults.empty(), faults.empty() ? Format("after the program's reconnection, command 32 from record %u: the "
                                                  "stream began there; records %u-%u as in the first reading",
                                                  from, from, to)
                                         : Join(faults));
}

void Conformance::RecordsPerFrame() {
  std::vector<std::string> faults, seen;
  for (const Reading* r : {&first_, &retransmitted_, &resumed_}) {
    if (r->to <= r->from) {
      seen.push_back(Format("level %s: not read", r->level));
      continue;
    }
    std::size_t most = 0;
    for (const auto& g : Analyse(r->from, r->to).generations) {
      most = std::max(most, g.maxRecords);
      if (g.maxRecords > r->perFrame)
        faults.push_back(Format("at retry level %s a DATA frame of seq %u held %zu records, more than %zu (10 "
                                "divided and rounded down)",
                                r->level, g.seq, g.maxRecords, r->perFrame));
    }
    seen.push_back(Format("%zu of %zu at level %s", most, r->perFrame, r->level));
  }
  Verdict(faults.empty(), faults.empty() ? "at most " + Join(seen) : Join(faults));
}

bool Conformance::CountedDeletion(std::int32_t count, std::vector<std::string>& faults) {
  std::int32_t value = 1;
  const int one = link_->DeleteFirst(1, value);
  std::int32_t left = -1;
  const int opened = Command(meridox::kOpenTransfer, 1, "1", &left);
  if (one != meridox::kOk || opened != meridox::kOk) {
    faults.push_back(Format("command 33 with the count 1: result %d, then command 32: result %d", one, opened));
    return false;
  }
  if (left != count - 1) {
    faults.push_back(Format("command 33 with the count 1 left %d of %d records: the counted deletion it announces "
                            "deletes records 1 to the count and keeps the rest, numbered from 1 again",
                            left, count));
    return false;
  }
  // Above what it holds: nothing is deleted, since the host would lose records it never read.
  value = 1;
  const int above = link_->DeleteFirst(static_cast<std::uint32_t>(left) + 1, value);
  std::int32_t still = -1;
  Command(meridox::kOpenTransfer, 1, "1", &still);
  if (above != meridox::kBadArgument || still != left)
    faults.push_back(Format("command 33 with the count %d, above the %d records held: result %d and %d records "
                            "left, not 4 and %d", left + 1, left, above, still, left));
  return true;
}

void Conformance::Deletion() {
  std::vector<std::string> faults;
  std::string why;
  std::int32_t count = -1;
  const bool counted = (link_->capabilities() & meridox::kCapCountedDeletion) != 0;
  std::string how = counted ? "with the counted deletion" : Format("edition %u, without the counted deletion",
                                                                   link_->edition());
  if (!ReadAll(count, why)) {
    faults.push_back("the transfer before it: " + why);
  } else if (counted && count >= 2) {
    // Record 1 goes; the others are read again as records 1 to count - 1 before the deletion.
    std::int32_t kept = -1;
    if (CountedDeletion(count, faults) && !ReadAll(kept, why, 1)) faults.push_back("after the count 1: " + why);
    how += Format(": the count 1 kept %d records, numbered from 1 again, and the count above them was refused", kept);
  }
  if (faults.empty()) {
    const int deleted = Command(meridox::kDeleteMemory, 1);
    if (deleted != meridox::kOk) faults.push_back(Format("command 33 after the transfer: result %d", deleted));
    std::int32_t left = -1;
    const int opened = Command(meridox::kOpenTransfer, 1, "1", &left);
    if (opened != meridox::kOk || left != 0)
      faults.push_back(Format("command 32 after it: result %d and %d records, not 1 and 0", opened, left));
    std::string record;
    const int got = Get(1, record);
    if (got != meridox::kErrNoRecord) faults.push_back(Format("record 1 after it: result %d, not -6", got));
  }
  Verdict(faults.empty(), faults.empty() ? "command 33 after the transfer: result 1; then command 32 counted 0 records, "
                                           "and record 1 was no record; " + how
                                         : Join(faults));
}

void Conformance::FrameChecks() {
  std::vector<std::string> faults;
  const auto& r = journal_.rejected;
  if (r.headerCheck)
    faults.push_back(Format("%llu frame(s) failed the header check (byte 6 was 0x%02x; the CRC-8 of bytes 2-5 is "
                            "0x%02x)",
                            static_cast<unsigned long long>(r.headerCheck), r.headerCarried, r.headerComputed));
  if (r.length)
    faults.push_back(Format("%llu frame(s) with the length %zu, above 1024", static_cast<unsigned long long>(r.length),
                            r.lengthField));
  if (r.crc)
    faults.push_back(Format("%llu frame(s) failed the CRC-16 (%s seq=%u carried 0x%04x; bytes 2 to 6+length give "
                            "0x%04x%s)",
                            static_cast<unsigned long long>(r.crc), meridox::FrameTypeName(r.crcType), r.crcSeq,
                            r.crcCarried, r.crcComputed,
                            r.crcCarried == r.crcWithoutHeaderCheck
                                ? "; that is the CRC-16 without the header check byte, which the CRC-16 must cover"
                            : r.crcLowByteFirst()
                                ? "; that is the right CRC-16 in the wrong byte order: it goes high byte first"
                                : ""));
  if (r.stalled)
    faults.push_back(Format("%llu frame(s) broke off", static_cast<unsigned long long>(r.stalled)));
  // The bytes of a rejected candidate count as garbage too: only stray bytes are news.
  if (journal_.garbageBytes && r.total() == 0)
    faults.push_back(Format("%llu byte(s) outside any frame", static_cast<unsigned long long>(journal_.garbageBytes)));
  std::size_t frames = 0;
  bool reported[256] = {};
  for (const auto& e : journal_.events) {
    if (e.fromHost) continue;
    ++frames;
    const meridox::Frame& f = e.frame;
    const char* fault = nullptr;
    switch (static_cast<FrameType>(f.type)) {
      case FrameType::kInitAck: {
        const auto a = meridox::ParseInitAck(f.payload);
        if (!a)
          fault = "does not fit its layout (edition 1 ends after the name, edition 2 has the capabilities after it)";
        else if (a->version == meridox::kEdition && (a->capabilities & ~meridox::kCapCountedDeletion))
          fault = "announces a capability that edition 2 does not define";
        break;
      }
      case FrameType::kPong:
        fault = f.payload.size() != 1 || f.payload[0] > 1 ? "is not one byte 0 or 1" : nullptr;
        break;
      case FrameType::kResult:
        fault = meridox::ParseResult(f.payload) ? nullptr : "is not 10 bytes";
        break;
      case FrameType::kData:
        if (!meridox::ParseData(f.payload, &fault)) break;
        fault = nullptr;
        break;
      case FrameType::kNotReady:
        fault = meridox::ParseU32(f.payload) ? nullptr : "is not 4 bytes";
        break;
      default:
        fault = "is of a type a device does not send";
        break;
    }
    if (fault && !reported[f.type]) {
      reported[f.type] = true;
      faults.push_back(Format("%s seq=%u (type 0x%02x): its payload %s", meridox::FrameTypeName(f.type), f.seq, f.type,
                              fault));
    }
  }
  Verdict(faults.empty(), faults.empty() ? Format("%zu frames from the device, every one intact and laid out as its "
                                                  "type demands",
                                                  frames)
                                         : Join(faults, 6));
}

}  // namespace meridox_conform
