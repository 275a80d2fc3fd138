/*
 * Simulates a MERIDOX device on top of an IMemory of records. Receive pushes raw bytes into the
 * decoder and hands each complete frame to OnFrame, which dispatches by frame type. Answers are
 * encoded at once and queued in answers_, and stream data is built only when NextFrame is called,
 * so the host's side pulls one frame per call. stream_, params_, silent_ and the seq memories are
 * shared by these paths. The DeviceOptions switch on deviations such as a dropped link, NOT-READY
 * pauses, ignored repeats and a different CRC, each taken from the options as they stand.
 */
#include "sim/Device.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace meridox_sim {

using meridox::FrameType;

namespace {

// Control bytes, the quote and the backslash become \xNN, so a tab turns into \x09 and a log line
// stays on one line.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Decimal digits only; nullopt for anything else (and for leading zeros, when so faulty).
std::optional<std::uint32_t> ParseDecimal(const std::string& text, bool refuseLeadingZeros = false) {
  // Ten digits hold every 32-bit value, and the 64-bit sum of ten digits cannot overflow;
  // "4294967296" still fails the check below.
  if (text.empty() || text.size() > 10) return std::nullopt;
  // "0" alone passes; "007" is refused only when asked for.
  if (refuseLeadingZeros && text.size() > 1 && text[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

Device::Device(IMemory& memory, DeviceOptions options, Log log)
    : memory_(memory), options_(std::move(options)), log_(std::move(log)), notReadyLeft_(options_.notReadyCount) {}

// The age is measured from the previous call's lastRxMs_, against a timeout the host can change by
// command.
void Device::Receive(const std::uint8_t* data, std::size_t size, long long nowMs) {
  // A partial frame older than the receive timeout is a remnant of something lost.
  if (decoder_.Pending() > 0 && nowMs - lastRxMs_ > params_.receiveTimeoutMs && !options_.keepsPartialFrames)
    decoder_.Reset();
  lastRxMs_ = nowMs;
  decoder_.Push(data, size);
  meridox::Frame f;
  while (decoder_.Pop(f)) OnFrame(f);
}

void Device::Encode(FrameType type, std::uint8_t seq, const std::vector<std::uint8_t>& payload,
                    std::vector<std::uint8_t>& out) const {
  // out may already hold bytes, so the CRC recomputation below must start at this frame, not at
  // out's start.
  const std::size_t at = out.size();
  meridox::EncodeFrame(type, seq, payload, out);
  // When both options are set, the recomputed CRC overwrites these swapped bytes, high byte first.
  if (options_.crcLowByteFirst) std::swap(out[out.size() - 2], out[out.size() - 1]);
  if (!options_.crcWithoutHeaderCheck) return;
  const std::uint16_t crc = meridox::Crc16WithoutHeaderCheck(out.data() + at, payload.size());
  out[out.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
  out[out.size() - 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

void Device::Answer(FrameType type, std::uint8_t seq, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> bytes;
  Encode(type, seq, payload, bytes);
  answers_.push_back(std::move(bytes));
}

// One seq is remembered across all four request types, so a PING with seq 5 followed by a COMMAND
// with seq 5 drops the COMMAND; a new seq replaces the memory.
bool Device::IgnoredAsRepeated(const meridox::Frame& f) {
  if (!options_.ignoreRepeatedSeq) return false;
  switch (static_cast<FrameType>(f.type)) {
    case FrameType::kInit:
    case FrameType::kPing:
    case FrameType::kCommand:
    case FrameType::kStream:
      break;
    default:
      return false;  // CREDIT carries its stream's seq again and again
  }
  if (f.seq == lastRequestSeq_) {
    log_("ignored " + std::string(meridox::FrameTypeName(f.type)) + " with seq " + std::to_string(f.seq) + " again");
    return true;
  }
  lastRequestSeq_ = f.seq;
  return false;
}

void Device::OnFrame(const meridox::Frame& f) {
  const auto type = static_cast<FrameType>(f.type);
  if (silent_ && type != FrameType::kInit) return;  // a lost link: deaf until initialised again
  if (IgnoredAsRepeated(f)) return;
  std::optional<meridox::Frame> lastDeletion;
  // Any frame but CREDIT consumes the remembered deletion, so a repeated delete is recognised only
  // as the next request after it, with credits in between allowed.
  if (type != FrameType::kCredit) lastDeletion = std::exchange(lastDeletion_, std::nullopt);
  switch (type) {
    case FrameType::kInit: {
      // INIT also discards queued answers and clears silent_, the only way out of a drop.
      if (f.payload.size() != 1) return;
      silent_ = false;
      stream_ = {};
      firstStreamSeq_ = 0;
      answers_.clear();
      memory_.Refresh();
      log_("init");
      meridox::InitAck ack;
      ack.version = options_.edition;
      ack.recordCount = memory_.Count();
      ack.name = options_.name;
      if (options_.edition >= 2) ack.capabilities = meridox::kCapCountedDeletion;
      Answer(FrameType::kInitAck, f.seq, meridox::BuildInitAck(ack));
      break;
    }
    case FrameType::kPing:
      if (!f.payload.empty()) return;
      Answer(FrameType::kPong, f.seq, {static_cast<std::uint8_t>(stream_.active ? 1 : 0)});
      break;
    case FrameType::kCommand: {
      auto c = meridox::ParseCommand(f.payload, options_.takesOverlongTexts ? 255 : meridox::kTextMax);
      if (!c) return;
      log_("command " + std::to_string(c->code) + " value=" + std::to_string(c->value) + " text1=" + Quoted(c->text1) +
           " text2=" + Quoted(c->text2));
      if (c->code == meridox::kDeleteMemory) {
        // Same seq and same payload as the delete just before: the stored result is answered
        // again, and no records are deleted a second time.
        if (!lastDeletion || lastDeletion->seq != f.seq || lastDeletion->payload != f.payload) {
          lastDeletionResult_ = Delete(*c);
        } else {
          log_("delete again with seq " + std::to_string(f.seq) + ": answered, nothing deleted");
        }
        lastDeletion_ = f;
        Answer(FrameType::kResult, f.seq, meridox::BuildResult(lastDeletionResult_));
        break;
      }
      Answer(FrameType::kResult, f.seq, meridox::BuildResult(Execute(*c)));
      break;
    }
    case FrameType::kStream: {
      auto s = meridox::ParseStream(f.payload);
      if (!s) return;
      // 0 means unset; the first STREAM's seq is kept until INIT or an open transfer, and with
      // staleStreamSeq every data frame carries it.
      if (firstStreamSeq_ == 0) firstStreamSeq_ = f.seq;
      stream_ = {true, f.seq, s->start, 0, s->limit, options_.staleStreamSeq ? firstStreamSeq_ : f.seq};
      log_("request " + std::to_string(s->start) + " limit=" + std::to_string(s->limit));
      break;
    }
    case FrameType::kCredit: {
      auto limit = meridox::ParseU32(f.payload);
      // Credit only raises the limit: a limit of 100 stays 100 after a credit of 80.
      if (limit && stream_.active && (f.seq == stream_.generation || options_.creditForAnyStream)) stream_.limit = std::max<std::uint64_t>(stream_.limit, *limit);
      break;
    }
    default:
      break;  // not a host's frame
  }
}

meridox::Result Device::Execute(const meridox::Command& c) {
  meridox::Result r{c.code, meridox::kOk, c.value};
  // A value out of range leaves the parameter as it was and answers kBadArgument with the value
  // echoed.
  auto inRange = [&](std::int32_t lo, std::int32_t hi, std::int32_t& into) {
    if (c.value < lo || c.value > hi) {
      r.result = meridox::kBadArgument;
    } else {
      into = c.value;
    }
  };
  switch (c.code) {
    case meridox::kEndSession:
      stream_ = {};
      params_.display = 0;
      break;
    case meridox::kResetSession:
      stream_ = {};
      params_ = DeviceParameters{};
      break;
    case meridox::kClearDisplay:
      params_.display = 0;
      break;
    case meridox::kPowerOffDelay:
      inRange(0, 240, params_.powerOffMinutes);
      break;
    case meridox::kAnswerDeadline:
      inRange(10, 10000, params_.answerDeadlineMs);
      break;
    case meridox::kRecordsPerFrame:
      inRange(1, 64, params_.recordsPerFrame);
      break;
    case meridox::kReceiveTimeout:
      inRange(20, 10000, params_.receiveTimeoutMs);
      break;
    case meridox::kRetryLevel: {
      auto level = ParseDecimal(c.text1, options_.refusesLeadingZeros);
      if (!level || *level > 1000) {
        r.result = meridox::kBadArgument;
      } else {
        params_.retryLevel = static_cast<std::int32_t>(*level);
      }
      break;
    }
    case meridox::kDisplayState:
      params_.display = c.value;
      break;
    case meridox::kOpenTransfer: {
      stream_ = {};
      firstStreamSeq_ = 0;
      auto start = ParseDecimal(c.text1, options_.refusesLeadingZeros);
      // A start of 0 or one that is no decimal number is refused after the stream has already been
      // cleared.
      if (!start || *start == 0) {
        r.result = meridox::kBadArgument;
        break;
      }
      // The record count is clamped to fit the signed result value.
      r.value = static_cast<std::int32_t>(std::min<std::uint32_t>(memory_.Count(), 0x7FFFFFFF));
      log_("open " + std::to_string(*start) + " of " + std::to_string(r.value));
      break;
    }
    default:
      r.result = meridox::kUnknownCommand;
      break;
  }
  return r;
}

// Records 1..N of text1, the rest kept and numbered from 1 again; an empty text1 (a host of the
// first edition) deletes every record, as does a device of that edition whatever the text.
meridox::Result Device::Delete(const meridox::Command& c) {
  meridox::Result r{c.code, meridox::kOk, c.value};
  stream_ = {};
  const std::uint32_t held = memory_.Count();
  std::uint32_t count = held;
  // With 10 records held, "3" deletes the first three and "11" is refused, leaving memory
  // untouched.
  if (options_.edition >= 2 && !options_.ignoresDeletionCount && !c.text1.empty()) {
    const auto n = ParseDecimal(c.text1);
    if (!n || *n > held) {
      log_("delete refused: " + Quoted(c.text1) + " of " + std::to_string(held));
      r.result = meridox::kBadArgument;
      return r;
    }
    count = *n;
  }
  if (memory_.DeleteFirst(count)) {
    log_("delete " + std::to_string(count) + " of " + std::to_string(held));
  } else {
    log_("delete failed");
    r.result = meridox::kBadArgument;
  }
  return r;
}

std::uint32_t Device::RecordsPerFrame() const {
  // After interrupted passes the line is suspect: shorter frames lose less to one bad byte.
  const int shift = std::min(params_.retryLevel / meridox::kRetryLevelStep, 3);
  return static_cast<std::uint32_t>(std::max(1, params_.recordsPerFrame >> shift));
}

bool Device::BuildStreamFrame(std::vector<std::uint8_t>& out) {
  if (!stream_.active) return false;
  const std::uint32_t count = memory_.Count();
  std::vector<std::uint8_t> payload = meridox::BuildDataHeader(stream_.next, 0);
  std::uint32_t n = 0;
  const std::uint32_t perFrame = RecordsPerFrame();
  while (n < perFrame && stream_.next <= count) {
    const std::uint32_t index = stream_.next;
    // The drop happens once per Device: the stream ends without a frame and the device stays deaf
    // until INIT.
    if (index == options_.dropAt && !dropped_) {
      if (n > 0) break;  // send what is here first
      dropped_ = true;
      silent_ = true;
      stream_ = {};
      log_("drop " + std::to_string(index));
      return false;
    }
    // Each pause answers NOT-READY with the record's index instead of data; the host must send
    // STREAM again to resume.
    if (index == options_.notReadyAt && notReadyLeft_ > 0) {
      if (n > 0) break;
      --notReadyLeft_;
      log_("not-ready " + std::to_string(index));
      Encode(FrameType::kNotReady, stream_.sendSeq, meridox::BuildU32(index), out);
      stream_.active = false;  // paused until the host asks again
      return true;
    }
    const std::string record = memory_.Record(index);
    const std::uint64_t cost = meridox::RecordCost(record.size());
    // A record must fit the remaining credit, except the first of a stream when
    // firstRecordBeyondLimit is set.
    if (stream_.sent + cost > stream_.limit && !(options_.firstRecordBeyondLimit && stream_.sent == 0)) break;
    // A record that would overflow the payload waits for the next frame.
    if (payload.size() + meridox::EncodedRecordSize(record.size()) > meridox::kMaxPayload) break;
    meridox::AppendRecord(payload, record);
    stream_.sent += cost;
    ++stream_.next;
    ++n;
    log_("record " + std::to_string(index));
    if (index == options_.addRecordAfter && !added_) {
      // Collected while docked: after the frame, so that this stream does not carry it.
      added_ = true;
      memory_.AddRecord();
      log_("added " + std::to_string(memory_.Count()));
      break;
    }
  }
  // Because count was read before the loop, a record added during this frame keeps end true and is
  // not sent in this stream.
  const bool end = stream_.next > count;  // the count before a record added meanwhile
  if (n == 0 && !end) return false;  // waiting for credit
  // The end flag goes into the data header's fifth byte, and the stream stops until the next
  // request.
  if (end) {
    payload[4] |= meridox::kDataEnd;
    stream_.active = false;
  }
  Encode(FrameType::kData, stream_.sendSeq, payload, out);
  return true;
}

// dropped_, added_, notReadyLeft_ and firstStreamSeq_ survive a power-on, so each one-shot
// deviation still happens at most once.
void Device::PowerOn() {
  decoder_.Reset();
  answers_.clear();
  params_ = DeviceParameters{};
  stream_ = {};
  silent_ = false;
  lastRequestSeq_ = 0;
  lastDeletion_.reset();
  memory_.Refresh();
  log_("power on");
}

// Queued answers normally go first; answersBehindCredit puts a ready data frame ahead of them. A
// silent device still hands out answers queued before the drop, but builds no data.
bool Device::NextFrame(std::vector<std::uint8_t>& out) {
  out.clear();
  if (options_.answersBehindCredit && !silent_ && BuildStreamFrame(out)) return true;
  if (!answers_.empty()) {
    out = std::move(answers_.front());
    answers_.pop_front();
    return true;
  }
  if (silent_) return false;
  return BuildStreamFrame(out);
}

}  // namespace meridox_sim
