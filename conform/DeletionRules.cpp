// The deletion (the counted one and the library's) and the checks of every frame of the run.
#include <algorithm>
#include <iterator>
#include <optional>

#include "conform/Common.h"
#include "conform/Conformance.h"
#include "meridox/Codes.h"
#include "meridox/Trace.h"

namespace meridox_conform {

using meridox::FrameType;

// Checks the counted deletion in two steps, each confirmed by a command 32 from record 1 whose
// answer value is the number of records held. First, DeleteFirst with the count 1 must succeed and
// leave count - 1 records. Then a count one above what remains must be refused with kBadArgument
// and leave that number unchanged. Returns false only when the first step cannot be judged. A
// fault in the second step is added to faults, but the function still returns true.
bool Conformance::CountedDeletion(std::int32_t count, std::vector<std::string>& faults) {
  std::int32_t value = 1;
  const int one = link_->DeleteFirst(1, value);
  std::int32_t left = -1;
  // Command 32 is used here only for the count it answers with. For example, 150 records before
  // the deletion must give left 149.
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
  // left + 1 is the smallest count the device cannot satisfy. With 149 records held, the count
  // sent is 150.
  const int above = link_->DeleteFirst(static_cast<std::uint32_t>(left) + 1, value);
  std::int32_t still = -1;
  // The result of this command 32 is not checked; only the count it reports is compared with left.
  Command(meridox::kOpenTransfer, 1, "1", &still);
  if (above != meridox::kBadArgument || still != left)
    faults.push_back(Format("command 33 with the count %d, above the %d records held: result %d and %d records "
                            "left, not 4 and %d", left + 1, left, above, still, left));
  return true;
}

// Runs a whole transfer first. When the device announces the counted deletion and holds at least
// two records, that deletion comes next. Command 33 for the whole memory comes last, and only when
// nothing before it went wrong. Every fault found goes into one verdict; a pass describes which
// deletion path ran.
void Conformance::Deletion() {
  std::vector<std::string> faults;
  std::string why;
  std::int32_t count = -1;
  // The capability bit is the one the library took from INIT_ACK at the link start.
  const bool counted = (link_->capabilities() & meridox::kCapCountedDeletion) != 0;
  std::string how = counted ? "with the counted deletion" : Format("edition %u, without the counted deletion",
                                                                   link_->edition());
  // ReadAll with no shift compares every record with the first reading and sets count to what
  // command 32 reported.
  if (!ReadAll(count, why)) {
    faults.push_back("the transfer before it: " + why);
  } else if (counted && count >= 2) {
    // Record 1 goes; the others are read again as records 1 to count - 1 before the deletion.
    std::int32_t kept = -1;
    // The shift 1 matches record i of the new reading with record i + 1 of the first reading,
    // since record 1 is gone and the rest are numbered from 1 again.
    if (CountedDeletion(count, faults) && !ReadAll(kept, why, 1)) faults.push_back("after the count 1: " + why);
    how += Format(": the count 1 kept %d records, numbered from 1 again, and the count above them was refused", kept);
  }
  // The whole memory is deleted only when the transfer and any counted deletion went as required,
  // since every record is lost.
  if (faults.empty()) {
    const int deleted = Command(meridox::kDeleteMemory, 1);
    if (deleted != meridox::kOk) faults.push_back(Format("command 33 after the transfer: result %d", deleted));
    std::int32_t left = -1;
    // After the memory deletion, command 32 must still succeed and report zero records.
    const int opened = Command(meridox::kOpenTransfer, 1, "1", &left);
    if (opened != meridox::kOk || left != 0)
      faults.push_back(Format("command 32 after it: result %d and %d records, not 1 and 0", opened, left));
    std::string record;
    // Get asks again for a record not ready, so only a firm answer is judged against kErrNoRecord.
    const int got = Get(1, record);
    if (got != meridox::kErrNoRecord) faults.push_back(Format("record 1 after it: result %d, not -6", got));
  }
  Verdict(faults.empty(), faults.empty() ? "command 33 after the transfer: result 1; then command 32 counted 0 records, "
                                           "and record 1 was no record; " + how
                                         : Join(faults));
}

// Judges every frame the device sent during the run. First come the candidates the frame log
// rejected: header check, length, CRC-16, broken off, and bytes outside any frame. Then each
// accepted device frame's payload is checked against the layout its type demands.
void Conformance::FrameChecks() {
  std::vector<std::string> faults;
  const auto& r = frameLog_.rejected;
  if (r.headerCheck)
    faults.push_back(Format("%llu frame(s) failed the header check (byte 6 was 0x%02x; the CRC-8 of bytes 2-5 is "
                            "0x%02x)",
                            static_cast<unsigned long long>(r.headerCheck), r.headerCarried, r.headerComputed));
  if (r.length)
    faults.push_back(Format("%llu frame(s) with the length %zu, above 1024", static_cast<unsigned long long>(r.length),
                            r.lengthField));
  // When the carried CRC matches a known miscalculation, the message names it. One is the CRC-16
  // computed without the header check byte. The other is the right value with its two bytes in the
  // wrong order. Otherwise no hint is added.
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
  if (frameLog_.garbageBytes && r.total() == 0)
    faults.push_back(Format("%llu byte(s) outside any frame", static_cast<unsigned long long>(frameLog_.garbageBytes)));
  std::size_t frames = 0;
  // One flag per value of the type byte. A payload fault is listed only for the first frame of its
  // type, so a long run of bad DATA frames gives a single line.
  bool reported[256] = {};
  for (const auto& e : frameLog_.events) {
    // Host frames are skipped and not counted in frames.
    if (e.fromHost) continue;
    ++frames;
    const meridox::Frame& f = e.frame;
    const char* fault = nullptr;
    switch (static_cast<FrameType>(f.type)) {
      case FrameType::kInitAck: {
        const auto a = meridox::ParseInitAck(f.payload);
        // ParseInitAck gives no value when the payload fits neither the edition 1 nor the edition
        // 2 layout. Unknown capability bits are a fault only when the version is kEdition.
        if (!a)
          fault = "does not fit its layout (edition 1 ends after the name, edition 2 has the capabilities after it)";
        else if (a->version == meridox::kEdition && (a->capabilities & ~meridox::kCapCountedDeletion))
          fault = "announces a capability that edition 2 does not define";
        break;
      }
      case FrameType::kPong:
        // A PONG payload must be exactly one state byte, 0 or 1; any other length or value is
        // reported.
        fault = f.payload.size() != 1 || f.payload[0] > 1 ? "is not one byte 0 or 1" : nullptr;
        break;
      case FrameType::kResult:
        fault = meridox::ParseResult(f.payload) ? nullptr : "is not 10 bytes";
        break;
      case FrameType::kData:
        // ParseData sets fault itself when it rejects the payload. When it accepts the payload,
        // fault is cleared, whatever ParseData may have written into it.
        if (!meridox::ParseData(f.payload, &fault)) break;
        fault = nullptr;
        break;
      case FrameType::kNotReady:
        fault = meridox::ParseU32(f.payload) ? nullptr : "is not 4 bytes";
        break;
      // Any other type, including host request types, counts as a type a device does not send.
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
