// libFuzzer target: arbitrary bytes from the line into the frame decoder, the payload parsers
// and the host's record stream. No input may crash them, and no record over 511 bytes (or one
// holding NUL, CR or LF) may ever come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "meridox/Protocol.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckRecord(const std::string& record) {
  Check(record.size() <= meridox::kRecordMax);
  Check(meridox::IsValidRecord(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the bytes arrive (one read or many small ones) and the window.
  const std::size_t chunk = 1 + data[0] % 64;
  const std::uint32_t window = 64u << (data[0] >> 6);
  ++data;
  --size;

  meridox::FrameDecoder decoder;
  meridox::RecordStream stream(window);
  std::uint32_t next = 1;
  bool started = false;
  std::string record;

  for (std::size_t at = 0; at < size; at += chunk) {
    const std::size_t n = size - at < chunk ? size - at : chunk;
    decoder.Push(data + at, n);
    Check(decoder.Pending() <= meridox::kMaxFrame + chunk);
    Check(decoder.Wanted() >= 1 && decoder.Wanted() <= meridox::kMaxFrame);
    meridox::Frame f;
    while (decoder.Pop(f)) {
      Check(f.payload.size() <= meridox::kMaxPayload);
      // Every parser sees every payload, whatever the type says.
      if (auto d = meridox::ParseData(f.payload))
        for (const auto& r : d->records) CheckRecord(r);
      if (auto a = meridox::ParseInitAck(f.payload)) Check(a->name.size() <= meridox::kNameMax);
      if (auto c = meridox::ParseCommand(f.payload))
        Check(c->text1.size() <= meridox::kTextMax && c->text2.size() <= meridox::kTextMax);
      (void)meridox::ParseResult(f.payload);
      (void)meridox::ParseStream(f.payload);
      (void)meridox::ParseU32(f.payload);

      if (!started) {
        stream.Restart(f.seq, 1);  // follow the first frame's generation
        started = true;
      }
      if (f.type == static_cast<std::uint8_t>(meridox::FrameType::kData)) stream.OnData(f.seq, f.payload);
      if (f.type == static_cast<std::uint8_t>(meridox::FrameType::kNotReady)) stream.OnNotReady(f.seq, f.payload);
      Check(stream.bufferedCost() <= window);
      for (;;) {
        const auto taken = stream.TakeRecord(next, record);
        if (taken == meridox::RecordStream::Take::kRecord) {
          CheckRecord(record);
          ++next;
          continue;
        }
        if (taken == meridox::RecordStream::Take::kRestart) stream.Resume(f.seq);
        break;
      }
      (void)stream.CreditDue();
    }
  }
  // The raw bytes as a payload too.
  if (auto d = meridox::ParseData(data, size))
    for (const auto& r : d->records) CheckRecord(r);
  return 0;
}
