// The host's end of the MERIDOX protocol over one open port: link initialisation, probes,
// commands with retries, and the record stream that fetches ahead of the reader. Portable; the
// port comes in as an ITransport. Not thread-safe: the library serialises calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "meridox/Codes.h"
#include "meridox/Protocol.h"
#include "meridox/Transport.h"

namespace meridox {

// The time the link measures its timeouts by. The library reads the steady clock; a test gives a
// clock that its line moves on by what a read would have waited, so that no timeout is slept out.
// The link itself never sleeps: it waits only in the transport's reads.
class ILinkClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~ILinkClock() = default;
  virtual time_point Now() const = 0;
};

// The steady clock, for every link outside the tests.
const ILinkClock& SteadyLinkClock();

struct LinkTiming {
  int answerMs = 250;       // INIT and PING: the device answers an idle link at once
  int commandMs = 400;      // one try of a command: room for a DATA frame ahead of the answer
  int commandTries = 2;
  int retransmitMs = 250;   // no byte while a record is due: ask again from the missing record
  int silenceMs = 1000;     // no byte at all this long: the link is lost
  int recordLimitMs = 4000; // a record that does not come in this long (noise, garbage) fails
  int resumeLimit = 10;     // requests again within one record before it fails
  int probeTries = 2;       // INIT and PING: an answer lost whole leaves nothing to resend on
  int partialGapMs = 100;   // listened this long with no byte: a frame begun is not coming whole
};

// What the caller has read of the device's records. The deletion removes exactly the records of
// a transfer that read them to their end, so this outlives a port closed and opened again (the
// program's reconnection in the middle of a transfer).
struct ReadProgress {
  std::uint32_t lastDelivered = 0;             // the last record handed to the caller
  std::optional<std::uint32_t> transferCount;  // the count of the transfer opened last (command 32)
  // Records 1..N read: up to the transfer's count, or until the device said none follows.
  std::optional<std::uint32_t> completed;
};

class HostLink {
 public:
  explicit HostLink(std::unique_ptr<ITransport> transport, LinkTiming timing = {},
                    const ILinkClock& clock = SteadyLinkClock());

  // Sends INIT without waiting, so that the device is ready by the first probe.
  void BeginInit();
  // isMERIDOXConnected: 1 when the device answers (and matches the name filter). While the link
  // is not up, the INIT's tries run from the moment it went out, so a caller that waited before
  // probing is answered at once (see StartLink).
  int Probe(const std::string& nameFilter);
  // setMERIDOXCommand with a port open.
  int Command(int code, std::int32_t& value, const std::string& text1, const std::string& text2);
  // getMERIDOXData: the record into out (512 bytes, NUL-terminated).
  int GetRecord(std::int64_t index, char* out);

  const RecordStream& stream() const { return stream_; }
  // The device's edition and capabilities from its last INIT_ACK (0 before one came).
  std::uint8_t edition() const { return edition_; }
  std::uint32_t capabilities() const { return capabilities_; }
  const ReadProgress& progress() const { return progress_; }
  void SetProgress(const ReadProgress& progress) { progress_ = progress; }
  // Command 33 on the line with the count given, whatever the transfer read: for meridox-conform,
  // which checks that a device keeps the records after the count.
  int DeleteFirst(std::uint32_t count, std::int32_t& value);

 private:
  using Clock = ILinkClock;

  // The link up for a command or a record request: 0, or the failure to return.
  int Ready();
  // One command and its RESULT (in result_), with the retries: 0, or the library's failure.
  int Exchange(const meridox::Command& c);
  // Command 33 as the caller sends it: the records that the completed transfer read, no others.
  int DeleteRead(std::int32_t& value);
  bool Send(FrameType type, std::uint8_t seq, const std::vector<std::uint8_t>& payload);
  std::uint8_t NextSeq();
  // Reads what arrives within timeoutMs (the first byte), decodes and dispatches it.
  // false when the port failed.
  bool Pump(int timeoutMs);
  // Notes the candidates the decoder rejected and dispatches the frames it took.
  void TakeDamage();
  // Hands a frame taken whole to the handler of its type.
  void Dispatch(const Frame& f);
  void OnInitAck(const Frame& f);
  void OnPong(const Frame& f);
  void OnResult(const Frame& f);
  void OnRecordFrame(const Frame& f);
  // Why the stream refused a DATA frame beyond the credit, with what it would have cost.
  void TraceOverrun(const Frame& f) const;
  // An answer of the type and seq awaited; the trace says why another one is ignored.
  bool Awaited(const Frame& f) const;
  // Waits until done() or timeoutMs; resend() is called when a corrupted frame arrived (it may
  // have been the awaited answer). false on timeout or a failed port.
  template <class Done>
  bool Await(Done done, int timeoutMs, const Frame* resend);
  // The link up for a command or a record request: INIT with its full tries from now.
  bool EnsureLink();
  // The link up for a probe: the tries' time counts from the first INIT's sending.
  bool StartLink();
  // INIT until INIT_ACK or the deadline; a new try whenever the last INIT's answer is overdue.
  bool AwaitLink(Clock::time_point deadline);
  void FreshInit();  // a new INIT request (new seq), sent now
  void SendInit();   // the INIT request in progress, sent (again) now
  void SendStream(const StreamRequest& request, std::uint8_t seq);
  void SendCreditIfDue();

  // One GetRecord's wait: since when, the last stream request, and how often it asked again.
  struct RecordWait {
    Clock::time_point start{};
    Clock::time_point lastRequest{};
    int resumes = 0;
  };
  bool AskAgain(std::uint32_t wanted, RecordWait& wait);
  std::optional<int> TakeFromStream(std::uint32_t wanted, char* out, RecordWait& wait);
  int ListenForRecord(std::uint32_t wanted, const RecordWait& wait);
  long long MsSince(Clock::time_point t) const;

  std::unique_ptr<ITransport> transport_;
  LinkTiming timing_;
  const ILinkClock& clock_;
  FrameDecoder decoder_;
  RecordStream stream_;
  std::uint8_t seq_ = 0;
  bool portFailed_ = false;

  // Link state: up after an INIT_ACK; lost after a record request met silence, until a new INIT.
  bool linkUp_ = false;
  bool lost_ = false;
  std::uint8_t initSeq_ = 0;
  bool initPending_ = false;        // an INIT is on its way that has had no answer yet
  Clock::time_point initSentAt_{};  // when it was last sent
  Clock::time_point triesFrom_{};   // when the tries of the current probe began
  std::string deviceName_;
  std::uint8_t edition_ = 0;
  std::uint32_t capabilities_ = 0;
  ReadProgress progress_;

  // The request in flight and its answer.
  std::uint8_t awaitSeq_ = 0;
  std::uint8_t awaitType_ = 0;
  std::uint16_t awaitCode_ = 0;
  bool answered_ = false;
  Result result_;

  bool resumeNeeded_ = false;  // ask the stream again from the first missing record
  bool corrupted_ = false;     // a damaged frame arrived since Await began
  Clock::time_point lastRx_{};
  int quietMs_ = 0;  // time spent listening since the last byte came (up to partialGapMs)
};

}  // namespace meridox
