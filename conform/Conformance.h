// meridox-conform's checks: a device on a serial port driven through the library's own engine,
// the way the program drives it, and judged rule by rule against the protocol document.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "conform/Tap.h"
#include "meridox/Link.h"

namespace meridox_conform {

struct Options {
  int com = 0;
  bool allowDelete = false;  // the deletion is checked (every record is lost)
};

class Conformance {
 public:
  Conformance(Options options, std::FILE* out);
  ~Conformance();

  // Runs every check and prints one line per rule, then "N passed, N failed". Returns the
  // number of rules failed, or -1 when the port cannot be opened (why says so).
  int Run(std::string& why);

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // One request and its answer, as the frame log shows them (places in the frame log).
  struct Exchange {
    std::size_t request = kNone;  // the first request of its type from the mark on
    int tries = 0;                // times it went out with its seq
    std::size_t answer = kNone;   // the first answer with its seq that reached the library
    int dataAhead = 0;            // DATA frames that came after the request, before the answer
    std::size_t bytesAhead = 0;
    long long ms = 0;             // from the request to the answer
  };
  // What the device sent in one stream generation, as far as the frame log goes.
  struct Generation {
    std::uint8_t seq = 0;
    std::uint32_t start = 0, limit = 0;
    std::uint32_t credit = 0;     // the last CREDIT's limit, 0 when none went out
    std::uint32_t next = 0;       // the next record the device had to send
    std::uint64_t cost = 0;       // the cost of the records it sent
    std::uint32_t firstSent = 0;  // first index of its first DATA frame, 0 when none came
    bool ended = false;           // END came
    bool endedByHost = false;     // INIT or command 2, 32, 33 or 106 went out after its STREAM
    std::uint32_t notReady = 0;   // NOT_READY came for this record
    std::size_t frames = 0;       // DATA frames
    std::size_t maxRecords = 0;   // in one DATA frame
    std::size_t streamEvent = 0;  // the STREAM's place in the frame log
    std::size_t afterReplaced = 0;  // its frames for the records of a newer STREAM
  };
  struct Streams {
    std::vector<Generation> generations;  // in the order of their STREAM
    std::vector<std::string> faults;      // what the device sent out of order
    const Generation* Find(std::uint8_t seq) const;
    Generation* Find(std::uint8_t seq);
  };
  // The checks of one reading: the stream's marks and the per-frame setting in force.
  struct Reading {
    std::size_t from = 0, to = 0;
    std::size_t perFrame = 0;
    const char* level = "";
  };

  // The rules, in the order they are checked and printed.
  void LinkStart();
  void Commands();
  void CommandRefusals();
  void OpenTransfer();
  void CommandDuringStream();
  void ProbeDuringStream();
  void RecordsInOrder();
  void CreditAtLimit();
  void CreditAsTotal();
  void NotReady();
  void ProbeBetweenStreams();
  void PastTheLastRecord();
  void Retransmission();
  void RepeatedSeq();
  void ResumedStream();
  void RecordsPerFrame();
  void Robustness();
  void Deletion();
  void FrameChecks();

  // A request during the first stream, and what the library made of it.
  struct During {
    Exchange x;
    int result = 0;
  };
  void JudgeDuring(const During& d, const char* request, const char* answer);
  // Bytes a second of the DATA frames in the frame log's window (0 when fewer than two came).
  double LineRate(std::size_t from, std::size_t to) const;

  // Robustness: one malformed request written to the port past the library, and what the device
  // sent within quietMs after it. Empty when it did what the protocol requires.
  struct Malformed;
  std::string TryMalformed(const Malformed& m);
  // Device frames in the frame log from the mark on.
  std::vector<meridox::Frame> FromDevice(std::size_t mark) const;
  // Robustness with a stream of one record, by hand: what went wrong, empty when nothing did.
  std::string CreditForAnOldStream(std::uint32_t firstCost);
  std::string StreamBelowItsFirstCost(std::uint32_t firstCost);
  // A STREAM from record 1 with the limit given, past the library.
  void WriteStreamFromOne(std::uint8_t seq, std::uint32_t limit);
  std::size_t DataFramesAfter(std::size_t mark) const;
  void EndStream();  // command 2, which ends any stream

  // One line for the rule being checked.
  void Verdict(bool passed, const std::string& seen);
  // The credit rules: the first stream's stop at its first limit, or after the first CREDIT.
  void JudgeStop(std::size_t quietAt, bool atCredit);
  void Skip(const std::string& why);

  // The port opened anew and INIT sent, as initMERIDOXDll does.
  bool Open(std::string& why, bool holdFirstInitAck = false);
  void Close();
  int Probe();
  int Command(int code, std::int32_t value, const std::string& text1 = "", std::int32_t* out = nullptr);
  // getMERIDOXData as the download worker calls it: a record not ready is asked for again
  // after 20 ms, up to 50 times; notReady counts the answers 2.
  int Get(std::uint32_t index, std::string& record, int* notReady = nullptr);
  // Reads records from..to and compares them with the first reading, where record i was record
  // i + shift then; false with why set at the first failure or difference.
  bool ReadAgain(std::uint32_t from, std::uint32_t to, std::string& why, std::uint32_t shift = 0);
  // A whole transfer as the program runs it before a deletion: command 32 from record 1, then
  // every record up to its count. false with why set.
  bool ReadAll(std::int32_t& count, std::string& why, std::uint32_t shift = 0);
  // The counted deletion: command 33 with the count 1 keeps the rest, one above the count is
  // refused. Adds what it found wrong to faults; false when the deletion could not go on.
  bool CountedDeletion(std::int32_t count, std::vector<std::string>& faults);

  Exchange Exchanged(std::size_t mark, meridox::FrameType request, meridox::FrameType answer) const;
  // The answer's time against 50 ms, the line time of both frames and the port's buffers.
  long long AllowedMs(const Exchange& x) const;
  Streams Analyse(std::size_t from, std::size_t to) const;
  // The first STREAM the host sent from the mark on, or kNone.
  std::size_t StreamSent(std::size_t mark) const;
  std::uint32_t CostOf(std::uint32_t index) const;  // of a record of the first reading, 0 if unknown

  Options options_;
  std::FILE* out_;
  FrameLog frameLog_;
  Tap* tap_ = nullptr;  // owned by link_
  std::unique_ptr<meridox::HostLink> link_;
  const char* rule_ = "";  // the rule being checked
  int passed_ = 0, failed_ = 0;
  std::string stopped_;    // why the remaining rules cannot be checked
  std::string noStream_;   // why the rules of the first stream cannot be checked

  std::uint32_t count_ = 0;  // records, as INIT_ACK said
  Exchange idlePing_;        // the probe right after the link start
  // The first stream: command 32 from record 1, the marks of its credit checks, its reading.
  Reading first_;
  std::uint8_t firstSeq_ = 0;
  During commandDuring_, probeDuring_;
  double bytesPerSecond_ = 0;      // how fast the line carried the first stream
  std::size_t quietAtLimit_ = 0;   // the device had stopped at its first limit
  std::size_t quietAtCredit_ = 0;  // ... and after the first CREDIT
  std::vector<std::string> records_;  // the first reading, from index 1 on (0 unused)
  std::string readFailure_;
  int notReadyAnswers_ = 0;
  Reading retransmitted_, resumed_;
};

}  // namespace meridox_conform
