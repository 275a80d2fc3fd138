// meridox-conform's link driver: the port through the tap, the library's engine on it, the calls
// as the program makes them, and the run of the rules with their verdicts.
#include <algorithm>
#include <iterator>
#include <optional>

#include "conform/Common.h"
#include "conform/Conformance.h"
#include "meridox/Codes.h"
#include "meridox/Trace.h"

namespace meridox_conform {

using meridox::FrameType;

Conformance::Conformance(Options options, std::FILE* out) : options_(options), out_(out) {}

// Close drops the link, into which Open moved the tap and the port.
Conformance::~Conformance() { Close(); }

// The search runs from the newest generation back, so when a seq was reused the latest STREAM with
// it wins.
const Conformance::Generation* Conformance::Streams::Find(std::uint8_t seq) const {
  for (auto it = generations.rbegin(); it != generations.rend(); ++it)
    if (it->seq == seq) return &*it;
  return nullptr;
}

Conformance::Generation* Conformance::Streams::Find(std::uint8_t seq) {
  // The non-const overload reuses the const search and casts the result back, which is valid
  // because the Streams object itself is non-const here.
  return const_cast<Generation*>(static_cast<const Streams*>(this)->Find(seq));
}

// ---- the link, as the program uses it ----

bool Conformance::Open(std::string& why, bool holdFirstInitAck) {
  // Any earlier link is dropped first, so each Open builds a fresh port and tap; frameLog_ is not
  // cleared and keeps the earlier events.
  Close();
  meridox::OpenFailure failure = meridox::OpenFailure::kOther;
  auto port = meridox::OpenSerialPort(options_.com, 38400, why, failure);
  if (!port) return false;
  auto tap = std::make_unique<Tap>(std::move(port), frameLog_);
  // tap_ is a non-owning pointer into the tap handed to the link; once link_ is reset it no longer
  // points anywhere valid, so Close nulls it.
  tap_ = tap.get();
  if (holdFirstInitAck) tap_->Hold([](const meridox::Frame& f) { return f.type == TypeOf(FrameType::kInitAck); });
  link_ = std::make_unique<meridox::HostLink>(std::move(tap));
  // A true result means only that the port opened; whether the device answered the start-up is not
  // checked here.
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
  // ReadAll takes the record count from out after command 32.
  if (out) *out = value;
  return result;
}

int Conformance::Get(std::uint32_t index, std::string& record, int* notReady) {
  if (!link_) return meridox::kErrNotOpen;
  char buffer[meridox::kRecordMax + 1];
  // NOT_READY is retried 50 times, 20 ms apart, each one counted into notReady; the 51st result is
  // returned whatever it is.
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
    // With shift 1, record 5 is compared with record 6 of the first reading. Indices beyond the
    // first reading are still read but not compared.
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
  // Command 32 goes out with "1" as its text. A count below zero fails just like an error result.
  const int opened = Command(meridox::kOpenTransfer, 1, "1", &count);
  if (opened != meridox::kOk || count < 0) {
    why = Format("command 32 from record 1: result %d", opened);
    return false;
  }
  // An empty device passes at once; otherwise each record from 1 to count is read again and
  // compared.
  return count == 0 || ReadAgain(1, static_cast<std::uint32_t>(count), why, shift);
}

std::uint32_t Conformance::CostOf(std::uint32_t index) const {
  // Index 0 and indices past the first reading cost nothing, since records_ is used from index 1
  // on.
  return index > 0 && index < records_.size() ? meridox::RecordCost(records_[index].size()) : 0;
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
    // FrameChecks runs even after a stop. Every other rule after a stop fails with the stop's
    // reason, and first-stream rules fail when command 32 gave no stream.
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
  // The closing commands are sent only when no rule stopped the run.
  if (stopped_.empty()) {
    // As the program leaves a device: the settings at their defaults, the session ended.
    Command(meridox::kResetSession, 0);
    Command(meridox::kEndSession, 0);
  }
  Close();
  std::fprintf(out_, "%d passed, %d failed\n", passed_, failed_);
  std::fflush(out_);
  // The failure count is the result, so 0 means every checked rule passed; -1 means the port did
  // not open.
  return failed_;
}

}  // namespace meridox_conform
