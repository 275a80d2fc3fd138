#include "meridox/Link.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "meridox/Trace.h"

namespace meridox {
namespace {

// Decimal digits only, as the device reads them; nullopt for anything else.
std::optional<std::uint32_t> ParseIndex(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v == 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// One line for each check that rejected frame candidates, with what the first one carried.
void TraceRejections(const FrameDecoder::Rejections& r) {
  if (!Trace::On()) return;
  if (r.headerCheck)
    Trace::Line("rx %llu frame candidate(s) rejected by the header check: byte 6 is 0x%02x, the CRC-8 of bytes 2-5 "
                "is 0x%02x", static_cast<unsigned long long>(r.headerCheck), r.headerCarried, r.headerComputed);
  if (r.length)
    Trace::Line("rx %llu frame candidate(s) rejected by the length: %u is above %u",
                static_cast<unsigned long long>(r.length), static_cast<unsigned>(r.lengthField),
                static_cast<unsigned>(kMaxPayload));
  if (r.crc)
    Trace::Line("rx %llu frame candidate(s) rejected by the CRC-16: %s seq=%u len=%u carries 0x%04x, bytes 2 to "
                "6+length (the header check byte included) give 0x%04x%s",
                static_cast<unsigned long long>(r.crc), FrameTypeName(r.crcType), r.crcSeq,
                static_cast<unsigned>(r.crcLength), r.crcCarried, r.crcComputed,
                r.crcCarried == r.crcWithoutHeaderCheck ? "; it is the CRC-16 without the header check byte"
                : r.crcLowByteFirst()                   ? "; it is the right CRC-16 sent low byte first: it goes high byte first"
                                                        : "");
  if (r.stalled)
    Trace::Line("rx %llu frame candidate(s) rejected: unfinished when the line went quiet",
                static_cast<unsigned long long>(r.stalled));
}

// The index that a DATA or NOT_READY payload starts with (0 when it is too short).
std::uint32_t FirstIndex(const std::vector<std::uint8_t>& payload) {
  PayloadReader r(payload);
  std::uint32_t index = 0;
  r.U32(index);
  return index;
}

bool NameMatches(const std::string& filter, const std::string& device) {
  std::string f = filter;
  while (!f.empty() && (f.back() == ' ' || f.back() == '\t')) f.pop_back();
  return f.empty() || f == "Any" || f == device;
}

}  // namespace

const ILinkClock& SteadyLinkClock() {
  struct Steady final : ILinkClock {
    time_point Now() const override { return std::chrono::steady_clock::now(); }
  };
  static const Steady clock;
  return clock;
}

HostLink::HostLink(std::unique_ptr<ITransport> transport, LinkTiming timing, const ILinkClock& clock)
    : transport_(std::move(transport)), timing_(timing), clock_(clock) {}

long long HostLink::MsSince(Clock::time_point t) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - t).count();
}

std::uint8_t HostLink::NextSeq() {
  if (++seq_ == 0) seq_ = 1;  // 0 is never a request's number
  return seq_;
}

bool HostLink::Send(FrameType type, std::uint8_t seq, const std::vector<std::uint8_t>& payload) {
  if (portFailed_) return false;
  std::vector<std::uint8_t> bytes;
  if (!EncodeFrame(type, seq, payload, bytes)) return false;
  if (Trace::On()) {
    Frame f{static_cast<std::uint8_t>(type), seq, payload};
    Trace::FrameLine("tx", f);
  }
  if (!transport_->Write(bytes.data(), bytes.size())) {
    Trace::Line("port write failed on %s", transport_->Name().c_str());
    portFailed_ = true;
    return false;
  }
  return true;
}

bool HostLink::Pump(int timeoutMs) {
  if (portFailed_) return false;
  std::uint8_t buffer[kMaxFrame];
  // The first read waits; the next ones take what is there already, a frame at a time.
  for (int reads = 0; reads < 16; ++reads) {
    int wait = reads == 0 ? std::max(0, timeoutMs) : 0;
    // A frame begun is given up once the line has stayed quiet for the gap: listen no longer
    // than that before looking again.
    if (decoder_.Pending() > 0) wait = std::min(wait, std::max(0, timing_.partialGapMs - quietMs_));
    const int n = transport_->Read(buffer, std::min(decoder_.Wanted(), sizeof buffer), wait);
    if (n < 0) {
      Trace::Line("port read failed on %s", transport_->Name().c_str());
      portFailed_ = true;
      return false;
    }
    if (n == 0) {
      // Silence is no byte on the line: a frame that the transport holds until it is whole is
      // still arriving (the largest one takes 269 ms at 38400 baud).
      if (const auto heard = transport_->LastByteAt(); heard && *heard > lastRx_) lastRx_ = *heard;
      // Only time spent listening counts as quiet: while the caller was elsewhere, the rest of a
      // frame may have been waiting in the port's buffer.
      quietMs_ = std::min(quietMs_ + wait, timing_.partialGapMs);
      if (decoder_.Pending() > 0 && quietMs_ >= timing_.partialGapMs) {
        // Its rest is not coming (cut off, or garbage that looked like a header): it must not
        // hold back the frames after it.
        decoder_.Expire();
        TakeDamage();
      }
      break;
    }
    lastRx_ = clock_.Now();
    quietMs_ = 0;
    decoder_.Push(buffer, static_cast<std::size_t>(n));
    TakeDamage();
  }
  return true;
}

void HostLink::TakeDamage() {
  const FrameDecoder::Rejections rejected = decoder_.TakeRejections();
  if (rejected.total() > 0) {
    TraceRejections(rejected);
    corrupted_ = true;
    if (stream_.active() && !stream_.pausedByDevice()) resumeNeeded_ = true;
  }
  Frame f;
  while (decoder_.Pop(f)) Dispatch(f);
}

void HostLink::Dispatch(const Frame& f) {
  Trace::FrameLine("rx", f);
  switch (static_cast<FrameType>(f.type)) {
    case FrameType::kInitAck:
      OnInitAck(f);
      break;
    case FrameType::kPong:
      OnPong(f);
      break;
    case FrameType::kResult:
      OnResult(f);
      break;
    case FrameType::kData:
    case FrameType::kNotReady:
      OnRecordFrame(f);
      break;
    default:
      Trace::Line("rx frame type 0x%02x ignored", f.type);
      break;
  }
}

// The answer to the INIT in progress brings the link up, whoever waits for it.
void HostLink::OnInitAck(const Frame& f) {
  if (initSeq_ == 0 || f.seq != initSeq_) {
    Trace::Line("rx INIT_ACK ignored: the INIT in progress has seq %u", initSeq_);
    return;
  }
  auto ack = ParseInitAck(f.payload);
  if (!ack) {
    Trace::Line("rx INIT_ACK malformed");
    return;
  }
  linkUp_ = true;
  lost_ = false;
  initPending_ = false;
  deviceName_ = ack->name;
  edition_ = ack->version;
  capabilities_ = ack->capabilities;
  stream_.Stop();  // INIT ends any stream on the device
  if (awaitType_ == static_cast<std::uint8_t>(FrameType::kInitAck) && awaitSeq_ == f.seq) answered_ = true;
}

void HostLink::OnPong(const Frame& f) {
  if (!Awaited(f)) return;
  if (f.payload.size() == 1)
    answered_ = true;
  else
    Trace::Line("rx PONG rejected by its layout: %u bytes, not 1", static_cast<unsigned>(f.payload.size()));
}

// The command's answer into result_: only one that answers the command in progress.
void HostLink::OnResult(const Frame& f) {
  if (!Awaited(f)) return;
  auto r = ParseResult(f.payload);
  if (r && r->code == awaitCode_) {
    result_ = *r;
    answered_ = true;
  } else if (r) {
    Trace::Line("rx RESULT ignored: it answers command %u, the command in progress is %u", r->code, awaitCode_);
  } else {
    Trace::Line("rx RESULT rejected by its layout: %u bytes, not 10", static_cast<unsigned>(f.payload.size()));
  }
}

// DATA and NOT_READY go to the record stream; one it refuses makes the stream be asked again
// from the first missing record (a frame of another stream is only ignored).
void HostLink::OnRecordFrame(const Frame& f) {
  const bool data = f.type == static_cast<std::uint8_t>(FrameType::kData);
  const auto accepted = data ? stream_.OnData(f.seq, f.payload) : stream_.OnNotReady(f.seq, f.payload);
  switch (accepted) {
    case RecordStream::Accept::kMalformed: {
      const char* fault = "not 4 bytes";
      if (data) ParseData(f.payload, &fault);
      Trace::Line("rx %s rejected by its layout: %s", FrameTypeName(f.type), fault);
      resumeNeeded_ = true;
      break;
    }
    case RecordStream::Accept::kOutOfSequence:
      if (stream_.pausedByDevice())
        Trace::Line("rx %s rejected by the sequence check: record %u after the stream's END or NOT_READY",
                    FrameTypeName(f.type), FirstIndex(f.payload));
      else
        Trace::Line("rx %s rejected by the sequence check: record %u, expected %u", FrameTypeName(f.type),
                    FirstIndex(f.payload), stream_.nextExpected());
      resumeNeeded_ = true;
      break;
    case RecordStream::Accept::kOverrun:
      TraceOverrun(f);
      resumeNeeded_ = true;
      break;
    case RecordStream::Accept::kStale:
      if (stream_.active())
        Trace::Line("rx %s of another stream ignored: the stream in progress has seq %u", FrameTypeName(f.type),
                    stream_.generation());
      else
        Trace::Line("rx %s ignored: no stream in progress", FrameTypeName(f.type));
      break;
    default:
      break;
  }
}

void HostLink::TraceOverrun(const Frame& f) const {
  std::uint64_t cost = 0;
  if (auto d = ParseData(f.payload))
    for (const auto& r : d->records) cost += RecordCost(r.size());
  Trace::Line("rx DATA rejected by the credit: its records cost %llu, %llu of the limit %u were sent before it",
              static_cast<unsigned long long>(cost), static_cast<unsigned long long>(stream_.generationCost()),
              stream_.limit());
}

bool HostLink::Awaited(const Frame& f) const {
  if (awaitType_ != f.type) {
    Trace::Line("rx %s ignored: no request waits for one", FrameTypeName(f.type));
    return false;
  }
  if (f.seq != awaitSeq_) {
    Trace::Line("rx %s ignored: the request in progress has seq %u", FrameTypeName(f.type), awaitSeq_);
    return false;
  }
  return true;
}

template <class Done>
bool HostLink::Await(Done done, int timeoutMs, const Frame* resend) {
  const auto deadline = clock_.Now() + std::chrono::milliseconds(timeoutMs);
  int resends = 0;
  corrupted_ = false;
  while (!done()) {
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.Now()).count();
    if (left <= 0) return false;
    if (!Pump(static_cast<int>(left))) return false;
    if (corrupted_ && !done() && resend && resends < 3) {
      // The damaged frame may have been our answer: ask again rather than wait out the timeout.
      corrupted_ = false;
      ++resends;
      if (!Send(static_cast<FrameType>(resend->type), resend->seq, resend->payload)) return false;
    }
  }
  return true;
}

void HostLink::SendInit() {
  Send(FrameType::kInit, initSeq_, {kProtocolVersion});
  initSentAt_ = clock_.Now();
}

void HostLink::FreshInit() {
  linkUp_ = false;
  initSeq_ = NextSeq();
  initPending_ = true;
  decoder_.Reset();  // a partial frame left by a timeout belongs to nothing we wait for now
  SendInit();
  triesFrom_ = initSentAt_;
}

bool HostLink::AwaitLink(Clock::time_point deadline) {
  const Frame init{static_cast<std::uint8_t>(FrameType::kInit), initSeq_, {kProtocolVersion}};
  awaitType_ = static_cast<std::uint8_t>(FrameType::kInitAck);
  awaitSeq_ = initSeq_;
  // An answer whose sync bytes were damaged vanishes without a trace to resend on; only another
  // try tells a lost answer from a device that is not there.
  while (!portFailed_) {
    const auto due = std::min(initSentAt_ + std::chrono::milliseconds(timing_.answerMs), deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - clock_.Now()).count();
    if (Await([this] { return linkUp_; }, static_cast<int>(std::max<long long>(left, 0)), &init)) break;
    if (portFailed_ || clock_.Now() >= deadline) break;
    SendInit();
  }
  awaitType_ = 0;
  return linkUp_;
}

bool HostLink::EnsureLink() {
  if (linkUp_) return true;
  FreshInit();
  return AwaitLink(triesFrom_ + std::chrono::milliseconds(timing_.probeTries * timing_.answerMs));
}

// The program waits 500 ms after opening the port and before each probe. That wait is the INIT's
// time to be answered: a probe that comes after it only looks whether the answer is there, and
// when it is not, sends INIT once more and fails at once. The INIT sent then is the second try
// against an answer lost on the line; the next probe collects its answer. So a switched-off
// device costs the program its own waits and no more, and a device that is there is found at the
// first probe. A caller that probes sooner is given the rest of the tries' time, as before.
bool HostLink::StartLink() {
  if (!initPending_) FreshInit();  // nothing on its way (a ping failed, a command timed out)
  if (AwaitLink(triesFrom_ + std::chrono::milliseconds(timing_.probeTries * timing_.answerMs))) return true;
  if (portFailed_) return false;
  if (clock_.Now() >= initSentAt_ + std::chrono::milliseconds(timing_.answerMs)) SendInit();
  triesFrom_ = initSentAt_;
  return false;
}

void HostLink::BeginInit() { FreshInit(); }

int HostLink::Probe(const std::string& nameFilter) {
  if (portFailed_ || !Pump(0)) return kErrPort;
  if (!linkUp_) {
    if (!StartLink()) return portFailed_ ? kErrPort : kErrTimeout;
  } else {
    Frame ping{static_cast<std::uint8_t>(FrameType::kPing), NextSeq(), {}};
    awaitType_ = static_cast<std::uint8_t>(FrameType::kPong);
    awaitSeq_ = ping.seq;
    answered_ = false;
    // A stream's DATA frame may be on the line ahead of the answer.
    const int wait = stream_.active() ? timing_.commandMs : timing_.answerMs;
    // A PONG lost whole on the line must not count as a device gone: ask once more (as EnsureLink).
    bool ok = false;
    for (int attempt = 0; attempt < timing_.probeTries && !ok; ++attempt) {
      if (!Send(FrameType::kPing, ping.seq, ping.payload)) {
        awaitType_ = 0;
        return kErrPort;
      }
      ok = Await([this] { return answered_; }, wait, &ping);
      if (portFailed_) break;
    }
    awaitType_ = 0;
    if (!ok) {
      linkUp_ = false;  // the next probe starts the link afresh
      return portFailed_ ? kErrPort : kErrTimeout;
    }
  }
  if (!NameMatches(nameFilter, deviceName_)) {
    Trace::Line("device %s does not match the name %s", Trace::Quote(deviceName_.c_str(), kNameMax).c_str(),
                Trace::Quote(nameFilter.c_str(), 256).c_str());
    return kErrDevice;
  }
  return kOk;
}

int HostLink::Ready() {
  if (portFailed_) return kErrPort;
  // A link found lost stays so until the host starts it again (init and probe): failing at
  // once keeps the caller's reconnection quick.
  if (lost_) return kErrTimeout;
  if (!Pump(0)) return kErrPort;
  if (!EnsureLink()) return portFailed_ ? kErrPort : kErrTimeout;
  return 0;
}

int HostLink::Command(int code, std::int32_t& value, const std::string& text1, const std::string& text2) {
  if (code < 0 || code > 0xFFFF) return kErrArgument;
  if (const int failed = Ready()) return failed;
  if (code == kDeleteMemory) return DeleteRead(value);

  if (const int failed = Exchange({static_cast<std::uint16_t>(code), value, text1, text2})) return failed;
  value = result_.value;
  if (code == kOpenTransfer && result_.result == kOk) {
    // A transfer opened again has to reach its end again.
    progress_.completed.reset();
    progress_.transferCount.reset();
    const auto start = ParseIndex(text1);
    if (result_.value >= 0) {
      const auto count = static_cast<std::uint32_t>(result_.value);
      progress_.transferCount = count;
      // A pass opened after the last record (the link was lost right after it) finds the
      // transfer complete: the caller has every record up to the count.
      if (start && *start == count + 1 && progress_.lastDelivered == count) progress_.completed = count;
    }
    // Start streaming at once, so the line is busy while the caller finishes its set-up.
    if (start && result_.value >= 0 && *start <= static_cast<std::uint32_t>(result_.value)) {
      const std::uint8_t g = NextSeq();
      SendStream({*start, stream_.Restart(g, *start)}, g);
    }
  }
  return result_.result;
}

int HostLink::Exchange(const meridox::Command& c) {
  if (EndsStream(c.code)) stream_.Stop();  // the device ends its stream too
  Frame request{static_cast<std::uint8_t>(FrameType::kCommand), NextSeq(), BuildCommand(c)};
  awaitType_ = static_cast<std::uint8_t>(FrameType::kResult);
  awaitSeq_ = request.seq;
  awaitCode_ = c.code;
  answered_ = false;
  for (int attempt = 0; attempt < timing_.commandTries && !answered_; ++attempt) {
    if (!Send(FrameType::kCommand, request.seq, request.payload)) break;
    Await([this] { return answered_; }, timing_.commandMs, &request);
    if (portFailed_) break;
  }
  awaitType_ = 0;
  if (portFailed_) return kErrPort;
  if (!answered_) {
    linkUp_ = false;
    return kErrTimeout;
  }
  return 0;
}

int HostLink::DeleteFirst(std::uint32_t count, std::int32_t& value) {
  if (const int failed = Ready()) return failed;
  if (const int failed = Exchange({kDeleteMemory, value, std::to_string(count), ""})) return failed;
  value = result_.value;
  return result_.result;
}

// A record stored while the device is docked comes after the ones the transfer read: deleting
// every record would lose it. A device with the counted deletion deletes records 1..N and keeps
// the rest; one without it deletes all, so it is asked only when it holds exactly the N records.
// Otherwise the memory is kept and the caller told (result 4): the records come again with the
// next download, and none is lost.
int HostLink::DeleteRead(std::int32_t& value) {
  if (!progress_.completed) {
    Trace::Line("command 33 not sent: no transfer has read the records to their end; the memory is kept");
    return kBadArgument;
  }
  const std::uint32_t read = *progress_.completed;
  if (capabilities_ & kCapCountedDeletion) {
    if (const int failed = Exchange({kDeleteMemory, value, std::to_string(read), ""})) return failed;
  } else {
    if (const int failed = Exchange({kOpenTransfer, 1, "1", ""})) return failed;
    if (result_.result != kOk) return result_.result;
    const std::int32_t held = result_.value;
    if (held < 0 || static_cast<std::uint32_t>(held) != read) {
      Trace::Line("command 33 not sent: the device of edition %u holds %d records, the transfer read %u, and it "
                  "deletes every record; the memory is kept", edition_, held, read);
      return kBadArgument;
    }
    if (const int failed = Exchange({kDeleteMemory, value, "", ""})) return failed;
  }
  value = result_.value;
  if (result_.result == kOk) progress_ = {};  // those are gone: a second deletion needs a new transfer
  return result_.result;
}

void HostLink::SendStream(const StreamRequest& request, std::uint8_t seq) {
  Send(FrameType::kStream, seq, BuildStream(request));
}

void HostLink::SendCreditIfDue() {
  if (auto limit = stream_.CreditDue()) Send(FrameType::kCredit, stream_.generation(), BuildU32(*limit));
}

int HostLink::GetRecord(std::int64_t index, char* out) {
  if (index < 1 || index > std::numeric_limits<std::uint32_t>::max() - 1) return kErrArgument;
  const auto wanted = static_cast<std::uint32_t>(index);
  if (const int failed = Ready()) return failed;

  RecordWait wait;
  wait.start = wait.lastRequest = clock_.Now();
  for (;;) {
    if (resumeNeeded_ && stream_.active() && !AskAgain(wanted, wait)) return kErrDevice;
    if (const auto result = TakeFromStream(wanted, out, wait)) return *result;
    if (portFailed_) return kErrPort;
    if (const int failed = ListenForRecord(wanted, wait)) return failed;
  }
}

// A damaged, lost or out-of-sequence frame: ask for everything from the first missing record.
// false when it has been asked for too often.
bool HostLink::AskAgain(std::uint32_t wanted, RecordWait& wait) {
  resumeNeeded_ = false;
  if (++wait.resumes > timing_.resumeLimit) {
    // A line this bad, or a device that keeps sending what we refuse: give the caller
    // its failure now rather than at the time limit.
    Trace::Line("record %u: asked %d times without an intact frame", wanted, wait.resumes - 1);
    stream_.Stop();
    return false;
  }
  const std::uint8_t g = NextSeq();
  SendStream(stream_.Resume(g), g);
  wait.lastRequest = clock_.Now();
  return true;
}

// The record from the stream into out, or the answer that stands for it; nothing while it is
// still to come.
std::optional<int> HostLink::TakeFromStream(std::uint32_t wanted, char* out, RecordWait& wait) {
  std::string record;
  switch (stream_.TakeRecord(wanted, record)) {
    case RecordStream::Take::kRecord: {
      progress_.lastDelivered = wanted;
      if (progress_.transferCount == wanted) progress_.completed = wanted;
      const std::size_t n = std::min(record.size(), kRecordMax);
      std::memcpy(out, record.data(), n);
      out[n] = '\0';
      SendCreditIfDue();
      return portFailed_ ? kErrPort : kOk;
    }
    case RecordStream::Take::kNotReady:
      return kNotReady;
    case RecordStream::Take::kPastEnd:
      // Records 1..wanted-1 were read in order when the one before was the last handed out.
      if (wanted == 1 || progress_.lastDelivered == wanted - 1) progress_.completed = wanted - 1;
      return kErrNoRecord;
    case RecordStream::Take::kRestart: {
      resumeNeeded_ = false;
      const std::uint8_t g = NextSeq();
      SendStream({wanted, stream_.Restart(g, wanted)}, g);
      wait.lastRequest = clock_.Now();
      break;
    }
    case RecordStream::Take::kWait:
      SendCreditIfDue();
      break;
  }
  return std::nullopt;
}

// Listens until the record's next deadline: 0 to look at the stream again (asking again when the
// line stayed quiet since the last request), or the failure when the device fell silent or the
// record's time is up.
int HostLink::ListenForRecord(std::uint32_t wanted, const RecordWait& wait) {
  const long long silent = MsSince(std::max(lastRx_, wait.start));
  if (silent >= timing_.silenceMs) {
    Trace::Line("device silent for %lld ms: link lost", silent);
    stream_.Stop();
    linkUp_ = false;
    lost_ = true;
    return kErrTimeout;
  }
  const long long elapsed = MsSince(wait.start);
  if (elapsed >= timing_.recordLimitMs) {
    Trace::Line("record %u not received within %lld ms", wanted, elapsed);
    stream_.Stop();
    return kErrTimeout;
  }
  const long long quiet = MsSince(std::max(lastRx_, wait.lastRequest));
  if (quiet >= timing_.retransmitMs && stream_.active()) {
    resumeNeeded_ = true;
    return 0;
  }
  const long long listen = std::min<long long>({timing_.retransmitMs - quiet, timing_.silenceMs - silent,
                                                timing_.recordLimitMs - elapsed});
  return Pump(static_cast<int>(std::max<long long>(listen, 1))) ? 0 : kErrPort;
}

}  // namespace meridox
