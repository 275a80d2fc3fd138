// The MERIDOX serial protocol, shared by the device library and meridox-sim: frames with a
// header check and a CRC, a decoder that resynchronises after garbage, the payloads of every
// frame type, and the host's record stream (sequence checks, flow-control credit, bounded
// buffer). Portable: no I/O here. PROTOCOL.md is the reference for every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meridox {

inline constexpr std::uint8_t kSync1 = 0xA5;
inline constexpr std::uint8_t kSync2 = 0x5A;
inline constexpr std::size_t kHeaderSize = 7;   // sync, sync, type, seq, length (LE16), header check
inline constexpr std::size_t kTrailerSize = 2;  // CRC-16 (big-endian)
inline constexpr std::size_t kMaxPayload = 1024;
inline constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload + kTrailerSize;
inline constexpr std::size_t kRecordMax = 511;  // longest record text
inline constexpr std::size_t kTextMax = 64;     // longest command text on the line
inline constexpr std::size_t kNameMax = 32;     // longest device name on the line
// INIT carries 1, which every device of every edition answers. The device tells its own edition
// in INIT_ACK; from the second edition on, INIT_ACK also carries the capabilities below.
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::uint8_t kEdition = 2;  // the newest edition the library speaks
// Capabilities a device announces in INIT_ACK (bits of a u32).
inline constexpr std::uint32_t kCapCountedDeletion = 0x01;  // command 33 deletes records 1..N only

enum class FrameType : std::uint8_t {
  // host to device
  kInit = 0x01,
  kPing = 0x02,
  kCommand = 0x03,
  kStream = 0x04,
  kCredit = 0x05,
  // device to host
  kInitAck = 0x81,
  kPong = 0x82,
  kResult = 0x83,
  kData = 0x84,
  kNotReady = 0x85,
};

const char* FrameTypeName(std::uint8_t type);

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t seq = 0;
  std::vector<std::uint8_t> payload;
};

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial value 0xFFFF, no reflection, no final xor).
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size);
// CRC-8 (polynomial 0x07, initial value 0x00): the header check over type, seq and length.
std::uint8_t Crc8(const std::uint8_t* data, std::size_t size);
// The CRC-16 of a frame (its header, payloadSize bytes of payload) over type, seq, length and
// payload, leaving out the header check byte: what a device computes that misreads the layout.
std::uint16_t Crc16WithoutHeaderCheck(const std::uint8_t* frame, std::size_t payloadSize);

// Appends one encoded frame to out. A payload over kMaxPayload is a programming error: the
// function then appends nothing and returns false.
bool EncodeFrame(std::uint8_t type, std::uint8_t seq, const std::uint8_t* payload, std::size_t size,
                 std::vector<std::uint8_t>& out);
inline bool EncodeFrame(FrameType type, std::uint8_t seq, const std::vector<std::uint8_t>& payload,
                        std::vector<std::uint8_t>& out) {
  return EncodeFrame(static_cast<std::uint8_t>(type), seq, payload.data(), payload.size(), out);
}

// Turns a byte stream into intact frames. Bytes before a sync pair are garbage; a header whose
// check fails, a length over kMaxPayload or a CRC mismatch rejects the candidate, and the search
// for the next sync pair starts one byte after the rejected one, so a frame hidden inside a
// corrupted one is still found. Memory is bounded by one frame plus the bytes pushed at once.
class FrameDecoder {
 public:
  struct Stats {
    std::uint64_t frames = 0;         // intact frames delivered
    std::uint64_t garbageBytes = 0;   // bytes skipped outside any frame
    std::uint64_t badHeaders = 0;     // header check failed
    std::uint64_t overLong = 0;       // length field above kMaxPayload
    std::uint64_t badCrc = 0;         // CRC-16 mismatch
    std::uint64_t stalled = 0;        // unfinished when the line went quiet
  };

  // The candidates rejected since the last TakeRejections, by the check that rejected them, with
  // what the first one of each kind carried: what a device maker needs to see to fix a device.
  struct Rejections {
    std::uint64_t headerCheck = 0;  // the CRC-8 over bytes 2-5 differs from byte 6
    std::uint64_t length = 0;       // the length field is above kMaxPayload
    std::uint64_t crc = 0;          // the CRC-16 differs
    std::uint64_t stalled = 0;      // unfinished when the line went quiet
    std::uint8_t headerCarried = 0, headerComputed = 0;
    std::size_t lengthField = 0;
    std::uint8_t crcType = 0, crcSeq = 0;
    std::size_t crcLength = 0;
    std::uint16_t crcCarried = 0, crcComputed = 0;
    // The CRC-16 over the same bytes without the header check byte: the commonest mistake.
    std::uint16_t crcWithoutHeaderCheck = 0;
    std::uint64_t total() const { return headerCheck + length + crc + stalled; }
    // The carried CRC-16 is the right one with its bytes swapped: sent low byte first.
    bool crcLowByteFirst() const {
      return crcCarried != crcComputed && crcCarried == static_cast<std::uint16_t>((crcComputed >> 8) | (crcComputed << 8));
    }
  };

  void Push(const std::uint8_t* data, std::size_t size);
  // Takes the next intact frame; false when none is complete.
  bool Pop(Frame& frame);
  // Candidates rejected since the last call: a sign that a frame was lost, and why.
  Rejections TakeRejections();
  // Drops everything buffered (a partial frame left behind by a timeout or a reopened port).
  void Reset();
  // The bytes held are all that will come of the frame begun (the line went quiet): it is
  // rejected as a damaged one would be, and the search goes on one byte after its sync, so that
  // a frame that came after the stalled part is still found. Intact frames found are kept for
  // Pop; nothing unfinished is held afterwards.
  void Expire();
  // Bytes held that do not yet make a frame.
  std::size_t Pending() const { return buffer_.size() - start_; }
  // How many more bytes complete the frame begun in the buffer (the smallest frame when none
  // is begun). A reader that asks for no more than this returns as soon as a frame is whole,
  // even on serial drivers whose reads wait for the full count.
  std::size_t Wanted() const;
  const Stats& stats() const { return stats_; }

 private:
  void Scan();

  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::deque<Frame> ready_;
  Stats stats_;
  Rejections rejections_;
};

// Little-endian payload writer and a reader that never reads past the end.
class PayloadWriter {
 public:
  PayloadWriter& U8(std::uint8_t v);
  PayloadWriter& U16(std::uint16_t v);
  PayloadWriter& U32(std::uint32_t v);
  PayloadWriter& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  // One length byte, then at most maxBytes bytes of text (no NUL: the reader refuses it).
  PayloadWriter& Text(std::string_view text, std::size_t maxBytes);
  PayloadWriter& Bytes(const void* data, std::size_t size);
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class PayloadReader {
 public:
  PayloadReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit PayloadReader(const std::vector<std::uint8_t>& v) : PayloadReader(v.data(), v.size()) {}
  bool U8(std::uint8_t& v);
  bool U16(std::uint16_t& v);
  bool U32(std::uint32_t& v);
  bool I32(std::int32_t& v);
  bool Text(std::string& text, std::size_t maxBytes);  // false on NUL or more than maxBytes
  bool AtEnd() const { return pos_ == size_; }
  std::size_t Remaining() const { return size_ - pos_; }
  const std::uint8_t* Here() const { return data_ + pos_; }
  void Skip(std::size_t n) { pos_ += n < Remaining() ? n : Remaining(); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Payloads. Each Parse* accepts exactly the layout of PROTOCOL.md and rejects anything else
// (short, trailing bytes, out-of-range fields).
struct InitAck {
  std::uint8_t version = kProtocolVersion;  // the device's edition
  std::uint32_t recordCount = 0;
  std::string name;
  std::uint32_t capabilities = 0;  // from edition 2 on; a first-edition device has none
};
// A first-edition INIT_ACK ends after the name; from edition 2 the capabilities follow it. Bytes
// after them, in an edition above 2, are fields this library does not know: they are skipped.
std::vector<std::uint8_t> BuildInitAck(const InitAck& a);
std::optional<InitAck> ParseInitAck(const std::vector<std::uint8_t>& p);

struct Command {
  std::uint16_t code = 0;
  std::int32_t value = 0;
  std::string text1, text2;
};
std::vector<std::uint8_t> BuildCommand(const Command& c);
// textMax above kTextMax only for a faulty device that takes longer texts.
std::optional<Command> ParseCommand(const std::vector<std::uint8_t>& p, std::size_t textMax = kTextMax);

struct Result {
  std::uint16_t code = 0;
  std::int32_t result = 0;
  std::int32_t value = 0;
};
std::vector<std::uint8_t> BuildResult(const Result& r);
std::optional<Result> ParseResult(const std::vector<std::uint8_t>& p);

struct StreamRequest {
  std::uint32_t start = 0;  // first record index wanted (1-based)
  std::uint32_t limit = 0;  // credit of this stream: total record cost the device may send
};
std::vector<std::uint8_t> BuildStream(const StreamRequest& s);
std::optional<StreamRequest> ParseStream(const std::vector<std::uint8_t>& p);

std::vector<std::uint8_t> BuildU32(std::uint32_t v);  // CREDIT limit, NOT_READY index
std::optional<std::uint32_t> ParseU32(const std::vector<std::uint8_t>& p);

// What one record costs against the stream credit: its bytes plus one, so that even empty
// records use up credit and the host's buffer stays bounded.
inline std::uint32_t RecordCost(std::size_t bytes) { return static_cast<std::uint32_t>(bytes + 1); }

// A DATA payload: index of the first record, flags, then records as (length, bytes); the length
// is one byte below 128, else two bytes (low 7 bits with the top bit set, then the high bits).
inline constexpr std::uint8_t kDataEnd = 0x01;  // no record follows the last one of this frame
struct DataFrame {
  std::uint32_t first = 0;
  std::uint8_t flags = 0;
  std::vector<std::string> records;
};
// Appends a record to a DATA payload under construction; false when the record is too long.
bool AppendRecord(std::vector<std::uint8_t>& payload, std::string_view record);
std::size_t EncodedRecordSize(std::size_t bytes);
std::vector<std::uint8_t> BuildDataHeader(std::uint32_t first, std::uint8_t flags);
// Rejects a record over kRecordMax bytes or holding NUL, CR or LF, a non-minimal length, an
// unknown flag, a payload cut short, and a frame without records that does not mark the end.
// fault, when given, says which of these it was.
std::optional<DataFrame> ParseData(const std::uint8_t* p, std::size_t size, const char** fault = nullptr);
inline std::optional<DataFrame> ParseData(const std::vector<std::uint8_t>& p, const char** fault = nullptr) {
  return ParseData(p.data(), p.size(), fault);
}
bool IsValidRecord(std::string_view record);

// The host's side of a record stream: the records received ahead of the reader, the sequence
// checks and the credit. One generation per STREAM request; frames of another generation are
// stale. Memory is bounded by the window (total cost of buffered records) and one frame.
class RecordStream {
 public:
  static constexpr std::uint32_t kDefaultWindow = 4096;
  explicit RecordStream(std::uint32_t window = kDefaultWindow) : window_(window) {}

  enum class Take { kRecord, kNotReady, kPastEnd, kWait, kRestart };
  enum class Accept { kTaken, kStale, kMalformed, kOutOfSequence, kOverrun, kIgnored };

  // A new stream at start: the buffer is dropped. Returns the limit for the STREAM request.
  std::uint32_t Restart(std::uint8_t generation, std::uint32_t start);
  // The same stream asked again from the next missing record (after a lost or corrupted frame);
  // the buffered records stay. Returns the STREAM request (start, limit).
  StreamRequest Resume(std::uint8_t generation);
  void Stop() { active_ = false; buffer_.clear(); buffered_ = 0; notReady_ = 0; }

  Accept OnData(std::uint8_t generation, const std::vector<std::uint8_t>& payload);
  Accept OnNotReady(std::uint8_t generation, const std::vector<std::uint8_t>& payload);

  // Hands out record index when it is here. Records before it are dropped; an index before
  // the buffer or beyond the next expected record asks for kRestart.
  Take TakeRecord(std::uint32_t index, std::string& record);

  // A CREDIT worth sending: the reader freed at least a quarter of the window since the last.
  std::optional<std::uint32_t> CreditDue();

  bool active() const { return active_; }
  std::uint8_t generation() const { return generation_; }
  std::uint32_t limit() const { return limitSent_; }  // the credit granted to this generation
  std::uint64_t generationCost() const { return received_ - genBase_; }  // received in this generation
  std::uint32_t nextExpected() const { return nextExpected_; }
  bool pausedByDevice() const { return notReady_ != 0 || (end_ != 0 && nextExpected_ >= end_); }
  // True when the device has credit to send and so should be sending.
  bool expectingData() const;
  std::size_t bufferedRecords() const { return buffer_.size(); }
  std::uint64_t bufferedCost() const { return buffered_; }

 private:
  std::uint32_t CurrentLimit() const;

  std::uint32_t window_;
  bool active_ = false;
  std::uint8_t generation_ = 0;
  std::uint32_t nextExpected_ = 0;  // next record index the device is to send
  std::uint32_t end_ = 0;           // no records from this index on (0: not known)
  std::uint32_t notReady_ = 0;      // the device reported this index not ready
  std::deque<std::pair<std::uint32_t, std::string>> buffer_;
  std::uint64_t buffered_ = 0;      // cost of the buffered records
  std::uint64_t consumed_ = 0;      // cost taken by the reader (or dropped) in this stream
  std::uint64_t received_ = 0;      // cost received in this stream
  std::uint64_t genBase_ = 0;       // received_ when the current generation started
  std::uint32_t limitSent_ = 0;     // credit last granted to the current generation
};

}  // namespace meridox
