// The rules of the stream and its credit: the records in order, the stops at the limits, not ready,
// a stream past the last record, and the records per frame.
#include <algorithm>
#include <iterator>
#include <optional>

#include "conform/Common.h"
#include "conform/Conformance.h"
#include "meridox/Codes.h"
#include "meridox/Trace.h"

namespace meridox_conform {

using meridox::FrameType;

// The first reading, after the device stopped at its limit of 4096: the records taken one by
// one, and at the first CREDIT the device is left to stop once more.
void Conformance::RecordsInOrder() {
  // The reading stops at kReadAtMost records even when the device holds more; for example, with
  // count_ 150 and a larger kReadAtMost, n is 150.
  const std::uint32_t n = std::min(count_, kReadAtMost);
  // Slot i holds record i and slot 0 stays empty, so n records need n + 1 slots.
  records_.assign(n + 1, std::string());
  std::string record;
  for (std::uint32_t i = 1; i <= n; ++i) {
    // The mark taken before each Get limits the CREDIT search below to the frames of this record's
    // exchange.
    const std::size_t before = frameLog_.Mark();
    const int result = Get(i, record, &notReadyAnswers_);
    if (result != meridox::kOk) {
      readFailure_ = Format("record %u: result %d", i, result);
      // Cutting records_ to i entries keeps records 1 to i-1; later comparisons check the index
      // against records_.size(), so they skip any record that was not read.
      records_.resize(i);
      break;
    }
    records_[i] = record;
    // This runs only until the first host CREDIT for the first stream's seq turns up. The device
    // is then given time to send up to the new total and stop: the line must be quiet for 300 ms,
    // within at most 5 s. The log position at that point is what CreditAsTotal judges.
    if (quietAtCredit_ == 0) {
      for (std::size_t e = before; e < frameLog_.Mark(); ++e) {
        const FrameLog::Event& ev = frameLog_.events[e];
        if (ev.fromHost && ev.frame.type == TypeOf(FrameType::kCredit) && ev.frame.seq == firstSeq_) {
          tap_->Listen(300, 5000);
          quietAtCredit_ = frameLog_.Mark();
          break;
        }
      }
    }
  }
  // This closes the first reading's span of the log, which the verdicts below re-analyse.
  first_.to = frameLog_.Mark();
  const Streams s = Analyse(first_.from, first_.to);
  std::vector<std::string> faults = s.faults;
  // A read failure is put first, ahead of the stream faults that Analyse found.
  if (!readFailure_.empty()) faults.insert(faults.begin(), readFailure_);
  std::size_t frames = 0;
  // The count covers every stream of the reading, since each STREAM the library sent is its own
  // generation.
  for (const auto& g : s.generations) frames += g.frames;
  Verdict(faults.empty(), faults.empty() ? Format("records 1-%u came in order, in %zu DATA frame(s) of %zu stream(s)",
                                                  n, frames, s.generations.size())
                                         : Join(faults));
}

// The device's stop at a limit of the first stream: at most the limit, and only where the next
// record would have gone beyond it.
void Conformance::JudgeStop(std::size_t quietAt, bool atCredit) {
  // Without a quiet mark the whole reading is analysed, but the verdict below then reports the
  // stop as not checked anyway.
  const Streams s = Analyse(first_.from, quietAt ? quietAt : first_.to);
  const Generation* g = s.Find(firstSeq_);
  const std::uint32_t limit = !g ? 0 : atCredit ? g->credit : g->limit;
  const char* name = atCredit ? "the new total of the first CREDIT" : "the first limit";
  const char* more = atCredit ? "5120" : "4096";
  // The stop is judged only for one unbroken first stream. The stop is not checked when any of
  // these holds: no quiet point, no generation for firstSeq_, no limit, a second STREAM, or a
  // stream ended by the host. The message tells a stream the device ended early (records too
  // short) apart from one the library interrupted.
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
  // A cost of 0 means the next record was not read. Example: with limit 4096 and 4000 sent, a next
  // record of 120 gives 4120 > 4096, a pass; a next record of 90 gives 4090 <= 4096, a fail.
  const std::uint32_t next = CostOf(g->next);
  // The checks are tried in order: an ended stream first, then an overrun, then an unknown next
  // cost, then a record that would have fitted.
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

// This uses quietAtCredit_, which only RecordsInOrder sets, so it must run after RecordsInOrder.
void Conformance::CreditAsTotal() { JudgeStop(quietAtCredit_, true); }

void Conformance::NotReady() {
  const Streams s = Analyse(first_.from, first_.to);
  std::vector<std::string> faults;
  std::vector<std::uint32_t> records;
  int frames = 0, reachedLibrary = 0;
  for (std::size_t i = first_.from; i < first_.to; ++i) {
    const FrameLog::Event& e = frameLog_.events[i];
    // Only device NOT_READY frames with a readable record index are counted.
    if (e.fromHost || e.frame.type != TypeOf(FrameType::kNotReady)) continue;
    const auto index = meridox::ParseU32(e.frame.payload);
    if (!index) continue;
    ++frames;
    // A held frame never reached the library, so only frames that were not held should match the
    // answers that Get counted in notReadyAnswers_.
    reachedLibrary += !e.held;
    if (std::find(records.begin(), records.end(), *index) == records.end()) records.push_back(*index);
    // Asked again from that record, the device sends it or says again that it is not ready.
    for (const auto& g : s.generations) {
      // The re-ask is the first generation whose STREAM came after this NOT_READY and starts at
      // its record. Only that generation is checked, because of the break.
      if (g.streamEvent < i || g.start != *index) continue;
      if (g.firstSent != *index && g.notReady != *index)
        faults.push_back(Format("asked again for record %u (STREAM seq=%u), the device sent %s", *index, g.seq,
                                g.firstSent ? Format("record %u", g.firstSent).c_str() : "nothing"));
      break;
    }
  }
  // From the analyser's faults, only those about NOT_READY are kept: ones starting with it or
  // naming what came after a stream's NOT_READY.
  for (const auto& f : s.faults)
    if (f.rfind("NOT_READY", 0) == 0 || f.find("after the stream's NOT_READY") != std::string::npos) faults.push_back(f);
  // The skip is decided after the scan, so any faults collected are dropped when no NOT_READY
  // came.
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

void Conformance::PastTheLastRecord() {
  std::vector<std::string> faults;
  // For example, with count_ 150 the command is sent with text "151", and it must still return kOk
  // and a count of 150.
  const std::uint32_t past = count_ + 1;
  std::int32_t count = 0;
  const int result = Command(meridox::kOpenTransfer, 1, std::to_string(past), &count);
  if (result != meridox::kOk || static_cast<std::uint32_t>(count) != count_)
    faults.push_back(Format("command 32 from record %u: result %d and %d records, not 1 and %u", past, result, count,
                            count_));
  // A stream from beyond the last record: an empty DATA frame with END.
  std::size_t mark = frameLog_.Mark();
  std::string record;
  int got = Get(past, record);
  Streams s = Analyse(mark, frameLog_.Mark());
  // Record count_ + 1 must fail with kErrNoRecord. Its stream must be one generation of one DATA
  // frame with END, where both firstSent and next equal that index.
  if (got != meridox::kErrNoRecord)
    faults.push_back(Format("record %u: result %d, not -6", past, got));
  if (s.generations.empty() || s.generations.front().frames != 1 || s.generations.front().firstSent != past ||
      s.generations.front().next != past || !s.generations.front().ended)
    faults.push_back(Format("a stream from record %u was not answered with an empty DATA frame with END from %u", past,
                            past));
  // A stream from the last record: that record, with END.
  if (count_ > 0) {
    mark = frameLog_.Mark();
    got = Get(count_, record);
    s = Analyse(mark, frameLog_.Mark());
    if (got != meridox::kOk)
      faults.push_back(Format("record %u, the last: result %d", count_, got));
    else if (count_ < records_.size() && record != records_[count_])
      faults.push_back(Format("record %u, the last, is not the one of the first reading", count_));
    if (s.generations.empty() || s.generations.front().firstSent != count_ || !s.generations.front().ended ||
        s.generations.front().frames != 1)
      faults.push_back(Format("the stream from record %u, the last, brought no single DATA frame with END", count_));
  }
  // s is reassigned for the second stream, so when count_ > 0 only that stream's analyser faults
  // are added.
  faults.insert(faults.end(), s.faults.begin(), s.faults.end());
  Verdict(faults.empty(), faults.empty() ? Format("command 32 from record %u: result 1 and %u records; a stream from "
                                                  "there: an empty DATA frame with END; a stream from record %u: the "
                                                  "record with END",
                                                  past, count_, count_)
                                         : Join(faults));
}

void Conformance::RecordsPerFrame() {
  std::vector<std::string> faults, seen;
  // The three readings are judged alike; a reading whose span is empty (to <= from) is reported as
  // not read.
  for (const Reading* r : {&first_, &retransmitted_, &resumed_}) {
    if (r->to <= r->from) {
      seen.push_back(Format("level %s: not read", r->level));
      continue;
    }
    std::size_t most = 0;
    for (const auto& g : Analyse(r->from, r->to).generations) {
      most = std::max(most, g.maxRecords);
      // Each generation's largest frame is compared with the reading's perFrame; most keeps the
      // largest over all generations for the summary.
      if (g.maxRecords > r->perFrame)
        faults.push_back(Format("at retry level %s a DATA frame of seq %u held %zu records, more than %zu (10 "
                                "divided and rounded down)",
                                r->level, g.seq, g.maxRecords, r->perFrame));
    }
    seen.push_back(Format("%zu of %zu at level %s", most, r->perFrame, r->level));
  }
  Verdict(faults.empty(), faults.empty() ? "at most " + Join(seen) : Join(faults));
}

}  // namespace meridox_conform
