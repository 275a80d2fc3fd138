/*
 * Encodes and decodes MERIDOX frames and their payloads, and keeps the host's side of a record
 * stream. EncodeFrame writes a sync pair, then type, seq, little-endian length and a CRC-8 over
 * those four bytes, then the payload and a big-endian CRC-16 over everything after the sync pair.
 * FrameDecoder collects pushed bytes and scans them for intact frames, queuing them for Pop. The
 * Build/Parse pairs turn each payload type into bytes and back, with little-endian fields.
 * RecordStream takes DATA and NOT_READY payloads only for its current generation, set by Restart
 * or Resume; TakeRecord frees credit as the reader consumes records, and CreditDue grants it
 * again.
 */
#include "meridox/Protocol.h"

#include <algorithm>
#include <limits>

namespace meridox {

// The byte is cast without a range check; any value outside the enumerators falls through to
// "UNKNOWN".
const char* FrameTypeName(std::uint8_t type) {
  switch (static_cast<FrameType>(type)) {
    case FrameType::kInit: return "INIT";
    case FrameType::kPing: return "PING";
    case FrameType::kCommand: return "COMMAND";
    case FrameType::kStream: return "STREAM";
    case FrameType::kCredit: return "CREDIT";
    case FrameType::kInitAck: return "INIT_ACK";
    case FrameType::kPong: return "PONG";
    case FrameType::kResult: return "RESULT";
    case FrameType::kData: return "DATA";
    case FrameType::kNotReady: return "NOT_READY";
  }
  return "UNKNOWN";
}

std::uint16_t Crc16(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

std::uint8_t Crc8(const std::uint8_t* data, std::size_t size) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07) : static_cast<std::uint8_t>(crc << 1);
  }
  return crc;
}

// Covers bytes 2-5 (type, seq, length) and then the payload from offset 7, skipping byte 6. For a
// 3-byte payload that is 4 + 3 = 7 bytes.
std::uint16_t Crc16WithoutHeaderCheck(const std::uint8_t* frame, std::size_t payloadSize) {
  std::vector<std::uint8_t> covered(frame + 2, frame + 6);
  covered.insert(covered.end(), frame + kHeaderSize, frame + kHeaderSize + payloadSize);
  return Crc16(covered.data(), covered.size());
}

bool EncodeFrame(std::uint8_t type, std::uint8_t seq, const std::uint8_t* payload, std::size_t size,
                 std::vector<std::uint8_t>& out) {
  // Returning before the first push_back leaves out exactly as it was.
  if (size > kMaxPayload) return false;
  // out may already hold frames, so every offset below is taken from at, not from 0.
  const std::size_t at = out.size();
  out.push_back(kSync1);
  out.push_back(kSync2);
  out.push_back(type);
  out.push_back(seq);
  // The length goes low byte first: 300 is written as 0x2C, 0x01.
  out.push_back(static_cast<std::uint8_t>(size & 0xFF));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(Crc8(out.data() + at + 2, 4));
  if (size) out.insert(out.end(), payload, payload + size);
  // Unlike the header check, the CRC-16 includes the header check byte: with an empty payload it
  // covers 5 bytes.
  const std::uint16_t crc = Crc16(out.data() + at + 2, out.size() - at - 2);
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  return true;
}

// ---- FrameDecoder ----

void FrameDecoder::Push(const std::uint8_t* data, std::size_t size) {
  // Erasing the consumed prefix costs a move of the rest, so it happens only when that prefix is
  // at least half the buffer or the buffer exceeds four frames. With 100 bytes held and start_ at
  // 60, the 60 bytes are erased.
  if (start_ > 0 && (start_ >= buffer_.size() / 2 || buffer_.size() > 4 * kMaxFrame)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
  Scan();
}

void FrameDecoder::Scan() {
  for (;;) {
    // Find a sync pair; everything before it is garbage.
    std::size_t i = start_;
    const std::size_t n = buffer_.size();
    while (i < n && !(buffer_[i] == kSync1 && (i + 1 == n || buffer_[i + 1] == kSync2))) ++i;
    stats_.garbageBytes += i - start_;
    start_ = i;
    // Fewer than 7 bytes after the sync: the header is not whole yet, so the bytes stay for the
    // next Push.
    if (n - start_ < kHeaderSize) break;
    const std::uint8_t* h = buffer_.data() + start_;
    const std::uint8_t check = Crc8(h + 2, 4);
    if (check != h[6]) {
      ++stats_.badHeaders;
      // The post-increment makes only the first rejection of each kind record what it carried.
      if (rejections_.headerCheck++ == 0) {
        rejections_.headerCarried = h[6];
        rejections_.headerComputed = check;
      }
      // Advancing by one byte, not by the header, lets a sync pair inside the rejected candidate
      // be found on the next pass.
      ++start_;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(h[4]) | (static_cast<std::size_t>(h[5]) << 8);
    if (length > kMaxPayload) {
      ++stats_.overLong;
      if (rejections_.length++ == 0) rejections_.lengthField = length;
      ++start_;
      continue;
    }
    const std::size_t total = kHeaderSize + length + kTrailerSize;
    // Header valid but frame not whole: wait for more bytes without rejecting anything.
    if (n - start_ < total) break;
    // 5 bytes of header after the sync pair plus the payload. The trailer is read high byte first
    // on the next line.
    const std::uint16_t crc = Crc16(h + 2, kHeaderSize - 2 + length);
    const std::uint16_t got = static_cast<std::uint16_t>((h[total - 2] << 8) | h[total - 1]);
    if (crc != got) {
      ++stats_.badCrc;
      if (rejections_.crc++ == 0) {
        rejections_.crcType = h[2];
        rejections_.crcSeq = h[3];
        rejections_.crcLength = length;
        rejections_.crcCarried = got;
        rejections_.crcComputed = crc;
        rejections_.crcWithoutHeaderCheck = Crc16WithoutHeaderCheck(h, length);
      }
      ++start_;
      continue;
    }
    Frame f;
    f.type = h[2];
    f.seq = h[3];
    f.payload.assign(h + kHeaderSize, h + kHeaderSize + length);
    ready_.push_back(std::move(f));
    ++stats_.frames;
    start_ += total;
  }
  // Everything consumed: clearing here keeps the next Push from having to compact.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

std::size_t FrameDecoder::Wanted() const {
  const std::size_t pending = Pending();
  // With nothing pending, the smallest frame is 9 bytes (header and trailer, no payload); with 3
  // bytes of a header held, 4 more complete it.
  if (pending < kHeaderSize) return (pending == 0 ? kHeaderSize + kTrailerSize : kHeaderSize - pending);
  // Scan() leaves a whole header here only when it passed its check and its length is valid.
  const std::uint8_t* h = buffer_.data() + start_;
  const std::size_t length = static_cast<std::size_t>(h[4]) | (static_cast<std::size_t>(h[5]) << 8);
  const std::size_t total = kHeaderSize + length + kTrailerSize;
  // A header with length 10 and 12 bytes held gives total 19, so 7 are wanted. The floor of 1
  // keeps every read asking for at least one byte.
  return total > pending ? total - pending : 1;
}

bool FrameDecoder::Pop(Frame& frame) {
  if (ready_.empty()) return false;
  frame = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

FrameDecoder::Rejections FrameDecoder::TakeRejections() {
  const Rejections r = rejections_;
  rejections_ = {};
  return r;
}

void FrameDecoder::Reset() {
  buffer_.clear();
  start_ = 0;
  ready_.clear();
  rejections_ = {};
}

// Each pass drops the first held byte, the sync of the stalled candidate, and rescans. Scan may
// then deliver frames that followed, or stop on a later unfinished candidate, which the next pass
// drops in turn.
void FrameDecoder::Expire() {
  while (Pending() > 0) {
    ++stats_.stalled;
    ++rejections_.stalled;
    ++start_;
    Scan();
  }
}

// ---- payload helpers ----

PayloadWriter& PayloadWriter::U8(std::uint8_t v) {
  bytes_.push_back(v);
  return *this;
}
PayloadWriter& PayloadWriter::U16(std::uint16_t v) {
  bytes_.push_back(static_cast<std::uint8_t>(v & 0xFF));
  bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  return *this;
}
PayloadWriter& PayloadWriter::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
// The length is a single byte, so text is cut to the least of its size, maxBytes and 255. A
// 70-byte text with kTextMax goes out as 64 bytes.
PayloadWriter& PayloadWriter::Text(std::string_view text, std::size_t maxBytes) {
  const std::size_t n = std::min({text.size(), maxBytes, std::size_t{255}});
  bytes_.push_back(static_cast<std::uint8_t>(n));
  bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  return *this;
}
PayloadWriter& PayloadWriter::Bytes(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
  return *this;
}

bool PayloadReader::U8(std::uint8_t& v) {
  if (Remaining() < 1) return false;
  v = data_[pos_++];
  return true;
}
bool PayloadReader::U16(std::uint16_t& v) {
  if (Remaining() < 2) return false;
  v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return true;
}
bool PayloadReader::U32(std::uint32_t& v) {
  if (Remaining() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
  pos_ += 4;
  return true;
}
bool PayloadReader::I32(std::int32_t& v) {
  std::uint32_t u;
  if (!U32(u)) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}
bool PayloadReader::Text(std::string& text, std::size_t maxBytes) {
  std::uint8_t n;
  // The length byte is consumed before the checks, so a false return leaves the reader past it.
  if (!U8(n) || n > maxBytes || Remaining() < n) return false;
  text.assign(reinterpret_cast<const char*>(data_ + pos_), n);
  if (text.find('\0') != std::string::npos) return false;  // a text has no NUL
  pos_ += n;
  return true;
}

std::vector<std::uint8_t> BuildInitAck(const InitAck& a) {
  PayloadWriter w;
  w.U8(a.version).U32(a.recordCount).Text(a.name, kNameMax);
  // Only an edition of 2 or above carries the capabilities field; a first-edition payload ends
  // after the name.
  if (a.version >= 2) w.U32(a.capabilities);
  return std::move(w.bytes());
}

std::optional<InitAck> ParseInitAck(const std::vector<std::uint8_t>& p) {
  PayloadReader r(p);
  InitAck a;
  // Version 0 is refused, so a parsed INIT_ACK always names an edition of at least 1.
  if (!r.U8(a.version) || a.version == 0 || !r.U32(a.recordCount) || !r.Text(a.name, kNameMax)) return std::nullopt;
  if (a.version >= 2 && !r.U32(a.capabilities)) return std::nullopt;
  // Trailing bytes are refused only up to the newest known edition; for a higher edition they stay
  // unread.
  if (a.version <= kEdition && !r.AtEnd()) return std::nullopt;
  return a;
}

std::vector<std::uint8_t> BuildCommand(const Command& c) {
  PayloadWriter w;
  w.U16(c.code).I32(c.value).Text(c.text1, kTextMax).Text(c.text2, kTextMax);
  return std::move(w.bytes());
}

std::optional<Command> ParseCommand(const std::vector<std::uint8_t>& p, std::size_t textMax) {
  PayloadReader r(p);
  Command c;
  if (!r.U16(c.code) || !r.I32(c.value) || !r.Text(c.text1, textMax) || !r.Text(c.text2, textMax) ||
      !r.AtEnd())
    return std::nullopt;
  return c;
}

std::vector<std::uint8_t> BuildResult(const Result& x) {
  PayloadWriter w;
  w.U16(x.code).I32(x.result).I32(x.value);
  return std::move(w.bytes());
}

std::optional<Result> ParseResult(const std::vector<std::uint8_t>& p) {
  PayloadReader r(p);
  Result x;
  if (!r.U16(x.code) || !r.I32(x.result) || !r.I32(x.value) || !r.AtEnd()) return std::nullopt;
  return x;
}

std::vector<std::uint8_t> BuildStream(const StreamRequest& s) {
  PayloadWriter w;
  w.U32(s.start).U32(s.limit);
  return std::move(w.bytes());
}

std::optional<StreamRequest> ParseStream(const std::vector<std::uint8_t>& p) {
  PayloadReader r(p);
  StreamRequest s;
  // Record indices are 1-based, so a start of 0 is refused.
  if (!r.U32(s.start) || !r.U32(s.limit) || !r.AtEnd() || s.start == 0) return std::nullopt;
  return s;
}

std::vector<std::uint8_t> BuildU32(std::uint32_t v) {
  PayloadWriter w;
  w.U32(v);
  return std::move(w.bytes());
}

std::optional<std::uint32_t> ParseU32(const std::vector<std::uint8_t>& p) {
  PayloadReader r(p);
  std::uint32_t v;
  if (!r.U32(v) || !r.AtEnd()) return std::nullopt;
  return v;
}

// ---- DATA ----

bool IsValidRecord(std::string_view record) {
  if (record.size() > kRecordMax) return false;
  for (char c : record)
    if (c == '\0' || c == '\r' || c == '\n') return false;
  return true;
}

// 127 bytes encode as 128, 128 bytes as 130, matching the one- or two-byte length that
// AppendRecord writes.
std::size_t EncodedRecordSize(std::size_t bytes) { return bytes + (bytes < 0x80 ? 1 : 2); }

std::vector<std::uint8_t> BuildDataHeader(std::uint32_t first, std::uint8_t flags) {
  PayloadWriter w;
  w.U32(first).U8(flags);
  return std::move(w.bytes());
}

bool AppendRecord(std::vector<std::uint8_t>& payload, std::string_view record) {
  if (record.size() > kRecordMax) return false;
  const std::size_t n = record.size();
  if (n < 0x80) {
    payload.push_back(static_cast<std::uint8_t>(n));
  } else {
    // 300 (0x12C) becomes 0xAC then 0x02. With kRecordMax at 511 the second byte is at most 3.
    payload.push_back(static_cast<std::uint8_t>(0x80 | (n & 0x7F)));
    payload.push_back(static_cast<std::uint8_t>(n >> 7));
  }
  payload.insert(payload.end(), record.begin(), record.end());
  return true;
}

std::optional<DataFrame> ParseData(const std::uint8_t* p, std::size_t size, const char** fault) {
  auto refuse = [fault](const char* why) -> std::optional<DataFrame> {
    if (fault) *fault = why;
    return std::nullopt;
  };
  PayloadReader r(p, size);
  DataFrame d;
  if (!r.U32(d.first) || !r.U8(d.flags)) return refuse("shorter than its first index and flags");
  if (d.first == 0) return refuse("first index 0");
  if ((d.flags & ~kDataEnd) != 0) return refuse("unknown flag");
  while (!r.AtEnd()) {
    std::uint8_t b0;
    // This read cannot fail, because the loop runs only while bytes remain.
    r.U8(b0);
    std::size_t n = b0;
    if (b0 & 0x80) {
      std::uint8_t b1;
      if (!r.U8(b1)) return refuse("a record length runs past the payload");
      n = (b0 & 0x7Fu) | (static_cast<std::size_t>(b1) << 7);
      // A different encoder, or corruption.
      if (n < 0x80) return refuse("a two-byte record length below 128");
    }
    if (n > kRecordMax) return refuse("a record over 511 bytes");
    if (r.Remaining() < n) return refuse("a record length runs past the payload");
    std::string record(reinterpret_cast<const char*>(r.Here()), n);
    if (!IsValidRecord(record)) return refuse("a record holds NUL, CR or LF");
    r.Skip(n);
    // The record about to be added would take index first + size. Refusing 4294967295 keeps the
    // index after the last record, RecordStream's nextExpected_, from wrapping to 0.
    if (d.first + d.records.size() == std::numeric_limits<std::uint32_t>::max())
      return refuse("record numbers beyond 4294967294");
    d.records.push_back(std::move(record));
  }
  // An empty frame is allowed only when it carries END.
  if (d.records.empty() && !(d.flags & kDataEnd)) return refuse("no record and no END");
  return d;
}

// ---- RecordStream ----

std::uint32_t RecordStream::CurrentLimit() const {
  // The credit is counted from the start of the generation. With window 4096, consumed 1000 and
  // genBase 800 the limit is 4296; the result is clamped to the u32 field.
  const std::uint64_t limit = consumed_ + window_ - genBase_;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max()));
}

// With every counter at zero the first limit is exactly the window.
std::uint32_t RecordStream::Restart(std::uint8_t generation, std::uint32_t start) {
  active_ = true;
  generation_ = generation;
  nextExpected_ = start;
  end_ = 0;
  notReady_ = 0;
  buffer_.clear();
  buffered_ = consumed_ = received_ = genBase_ = 0;
  limitSent_ = CurrentLimit();
  return limitSent_;
}

StreamRequest RecordStream::Resume(std::uint8_t generation) {
  active_ = true;
  generation_ = generation;
  notReady_ = 0;
  end_ = 0;
  // Setting genBase_ to received_ starts the new generation's count at zero. consumed_ keeps its
  // value, so buffered records still hold their credit: with window 4096 and 1000 buffered, the
  // limit is 3096.
  genBase_ = received_;
  limitSent_ = CurrentLimit();
  return {nextExpected_, limitSent_};
}

RecordStream::Accept RecordStream::OnData(std::uint8_t generation, const std::vector<std::uint8_t>& payload) {
  if (!active_ || generation != generation_) return Accept::kStale;
  auto data = ParseData(payload);
  if (!data) return Accept::kMalformed;
  // A frame must continue exactly at nextExpected_. After NOT_READY or END, DATA is refused until
  // a new request.
  if (data->first != nextExpected_ || notReady_ != 0 || (end_ != 0 && nextExpected_ >= end_))
    return Accept::kOutOfSequence;
  std::uint64_t cost = 0;
  for (const auto& r : data->records) cost += RecordCost(r.size());
  // A device that overruns its credit would make the buffer grow without bound.
  if (received_ - genBase_ + cost > limitSent_) return Accept::kOverrun;
  for (auto& r : data->records) {
    buffer_.emplace_back(nextExpected_++, std::move(r));
  }
  received_ += cost;
  buffered_ += cost;
  // end_ becomes the index one past the frame's last record, which pausedByDevice compares with
  // nextExpected_.
  if (data->flags & kDataEnd) end_ = nextExpected_;
  return Accept::kTaken;
}

RecordStream::Accept RecordStream::OnNotReady(std::uint8_t generation, const std::vector<std::uint8_t>& payload) {
  if (!active_ || generation != generation_) return Accept::kStale;
  auto index = ParseU32(payload);
  if (!index) return Accept::kMalformed;
  if (*index != nextExpected_ || notReady_ != 0) return Accept::kOutOfSequence;
  notReady_ = *index;
  return Accept::kTaken;
}

RecordStream::Take RecordStream::TakeRecord(std::uint32_t index, std::string& record) {
  if (!active_) return Take::kRestart;
  // Jumping forward inside the buffer drops the skipped records and counts their cost as consumed,
  // which frees credit just as reading them would.
  if (!buffer_.empty() && index >= buffer_.front().first && index < nextExpected_) {
    while (buffer_.front().first < index) {
      const std::uint32_t cost = RecordCost(buffer_.front().second.size());
      consumed_ += cost;
      buffered_ -= cost;
      buffer_.pop_front();
    }
    record = std::move(buffer_.front().second);
    const std::uint32_t cost = RecordCost(record.size());
    consumed_ += cost;
    buffered_ -= cost;
    buffer_.pop_front();
    return Take::kRecord;
  }
  // An index before the buffer, or beyond the next record the device is to send, cannot be served
  // from this stream.
  if (index != nextExpected_) return Take::kRestart;
  // Everything before index is taken: the buffer is empty here.
  consumed_ = received_;
  buffered_ = 0;
  buffer_.clear();
  if (end_ != 0 && index >= end_) return Take::kPastEnd;
  if (notReady_ == index) {
    // The device paused at this record; the next request asks again.
    active_ = false;
    notReady_ = 0;
    return Take::kNotReady;
  }
  return Take::kWait;
}

std::optional<std::uint32_t> RecordStream::CreditDue() {
  if (!active_ || pausedByDevice()) return std::nullopt;
  const std::uint32_t limit = CurrentLimit();
  // The first test guards the unsigned subtraction. With window 4096 and limit 4096 sent,
  // consuming 1024 more gives 5120: the gain of 1024 reaches a quarter, so a CREDIT is due.
  if (limit < limitSent_ || limit - limitSent_ < window_ / 4) return std::nullopt;
  limitSent_ = limit;
  return limit;
}

bool RecordStream::expectingData() const {
  // Cost received this generation below the granted limit means the device may still send.
  return active_ && !pausedByDevice() && received_ - genBase_ < limitSent_;
}

}  // namespace meridox
