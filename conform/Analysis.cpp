// What went over the line, read out of the frame log: a request and its answer, the streams and what
// the device sent in each, and the pace of the line.
#include <algorithm>
#include <iterator>
#include <optional>

#include "conform/Common.h"
#include "conform/Conformance.h"
#include "meridox/Codes.h"
#include "meridox/Trace.h"

namespace meridox_conform {

using meridox::FrameType;

// ---- what the frame log shows ----

Conformance::Exchange Conformance::Exchanged(std::size_t mark, FrameType request, FrameType answer) const {
  Exchange x;
  const auto& events = frameLog_.events;
  for (std::size_t i = mark; i < events.size() && x.request == kNone; ++i)
    if (events[i].fromHost && events[i].frame.type == TypeOf(request)) x.request = i;
  if (x.request == kNone) return x;
  const std::uint8_t seq = events[x.request].frame.seq;
  for (std::size_t i = x.request; i < events.size(); ++i) {
    const FrameLog::Event& e = events[i];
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
    if (i != kNone) bytes += meridox::kHeaderSize + frameLog_.events[i].frame.payload.size() + meridox::kTrailerSize;
  return kAnswerMs + LineMs(bytes) + kPortSlackMs;
}

std::size_t Conformance::StreamSent(std::size_t mark) const {
  for (std::size_t i = mark; i < frameLog_.events.size(); ++i)
    if (frameLog_.events[i].fromHost && frameLog_.events[i].frame.type == TypeOf(FrameType::kStream)) return i;
  return kNone;
}

Conformance::Streams Conformance::Analyse(std::size_t from, std::size_t to) const {
  Streams s;
  const auto& events = frameLog_.events;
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
    std::uint32_t first = 0;
    const auto d = data ? meridox::ParseData(f.payload) : std::nullopt;
    const auto index = data ? std::nullopt : meridox::ParseU32(f.payload);
    if (data ? !d : !index) continue;  // its layout is the frame checks' business
    first = data ? d->first : *index;
    // Frames of a replaced stream may still have been on their way (on an unpaced line, all its
    // credit). One that takes up the new STREAM's records, or comes after the new stream began,
    // is the device sending the new stream with the old seq.
    if (g != &s.generations.back()) {
      const Generation& newest = s.generations.back();
      if ((first == newest.start && first != g->next) || newest.frames > 0) {
        if (g->afterReplaced++ == 0)
          s.faults.insert(s.faults.begin(),
                          Format("the stream generation: %s seq=%u for record %u after STREAM seq=%u from record %u "
                                 "replaced that stream; from a new STREAM on, every DATA and NOT_READY carries its seq",
                                 name, f.seq, first, newest.seq, newest.start));
        continue;
      }
    }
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

double Conformance::LineRate(std::size_t from, std::size_t to) const {
  std::size_t bytes = 0, frames = 0;
  Clock::time_point first{}, last{};
  for (std::size_t i = from; i < to; ++i) {
    const FrameLog::Event& e = frameLog_.events[i];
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

}  // namespace meridox_conform
