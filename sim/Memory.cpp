/*
 * Holds the device's records in two ways behind IMemory. GeneratedMemory keeps only a count and an
 * offset and builds each text with SampleRecord. FileMemory reads the file into a vector and
 * writes the whole file again on each change. Callers use 1-based indices, and records are
 * renumbered from 1 after DeleteFirst.
 */
#include "sim/Memory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "meridox/Protocol.h"

namespace meridox_sim {
namespace {

constexpr const char* kStations[] = {"Station 3",    "Pumpwerk Nord", "Brunnen 12",  "Hochbehaelter 2",
                                     "Quelle Ost",   "Station 17",    "Schacht 4a",  "Messpunkt West"};
constexpr const char* kStates[] = {"OK", "OK", "OK", "WARN", "OK", "CHECK", "OK", "FAULT"};

// Scrambles the bits so that neighbouring indices give unrelated h values in SampleRecord.
std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

class GeneratedMemory final : public IMemory {
 public:
  explicit GeneratedMemory(std::uint32_t count) : count_(count) {}
  std::uint32_t Count() const override { return count_; }
  // The records keep their texts when the ones before them are deleted.
  std::string Record(std::uint32_t index) const override { return SampleRecord(deleted_ + index); }
  bool DeleteFirst(std::uint32_t count) override {
    // Asking for more than are held deletes them all, for example 5 of 3 deletes 3.
    count = std::min(count, count_);
    deleted_ += count;
    count_ -= count;
    return true;
  }
  // ++count_ first, so the new record is the last one: Record(count_) gives SampleRecord(deleted_
  // + count_).
  std::string AddRecord() override { return Record(++count_); }

 private:
  std::uint32_t count_;
  std::uint32_t deleted_ = 0;
};

class FileMemory final : public IMemory {
 public:
  explicit FileMemory(std::string path) : path_(std::move(path)) {}
  bool Load(std::string& error) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
      error = "cannot read " + path_;
      return false;
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> records;
    std::size_t pos = 0;
    // A final LF ends the loop without an empty record, while an empty line in between stays an
    // empty record. For example, "a\r\n\nb" gives "a", "" and "b".
    for (std::size_t line = 1; pos < content.size(); ++line) {
      std::size_t end = content.find('\n', pos);
      if (end == std::string::npos) end = content.size();
      std::string record = content.substr(pos, end - pos);
      // A CR is stripped only when an LF follows it, so a CR at the very end of an unterminated
      // last line is refused.
      if (end < content.size() && !record.empty() && record.back() == '\r') record.pop_back();
      const char* fault = nullptr;
      if (record.find('\0') != std::string::npos)
        fault = "holds a NUL byte";
      else if (record.find('\r') != std::string::npos)
        fault = "holds a CR that does not end the line";
      else if (record.size() > meridox::kRecordMax)
        fault = "is longer than 511 bytes";
      if (fault) {
        error = path_ + ": line " + std::to_string(line) + " " + fault + ", which no record may";
        return false;
      }
      records.push_back(std::move(record));
      pos = end + 1;
    }
    // records_ changes only here, so a refused or unreadable file leaves the earlier records in
    // place.
    records_ = std::move(records);
    return true;
  }
  std::uint32_t Count() const override { return static_cast<std::uint32_t>(records_.size()); }
  std::string Record(std::uint32_t index) const override { return records_.at(index - 1); }
  bool DeleteFirst(std::uint32_t count) override {
    const std::size_t n = std::min<std::size_t>(count, records_.size());
    // The file is written before the vector changes, and when the write fails the vector keeps all
    // its records.
    if (!Write(n)) return false;
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
  }
  std::string AddRecord() override {
    // The text follows the current position, not an absolute index as in GeneratedMemory.
    std::string record = SampleRecord(Count() + 1);
    records_.push_back(record);
    if (!Write(0)) records_.pop_back();  // anew: the file's last line may lack its LF
    return record;
  }
  void Refresh() override {
    std::string error;
    Load(error);  // a file gone or refused meanwhile keeps the records read before
  }

 private:
  // Writes the file anew with the records from index `from` (0-based) on.
  bool Write(std::size_t from) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (std::size_t i = from; i < records_.size() && ok; ++i)
      ok = std::fwrite(records_[i].data(), 1, records_[i].size(), f) == records_[i].size() && std::fputc('\n', f) != EOF;
    return std::fclose(f) == 0 && ok;
  }

  std::string path_;
  std::vector<std::string> records_;
};

}  // namespace

std::string SampleRecord(std::uint32_t index) {
  const std::uint32_t h = Mix(index * 2654435761U + 12345U);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // There are 40 records per day, and day stays below 365, so the loop stops at the twelfth month
  // at the latest.
  int day = static_cast<int>((index / 40) % 365);
  int month = 0;
  while (day >= kDays[month]) day -= kDays[month++];
  // Times run from 06:00 in 15-minute steps, plus up to 599 seconds. Index 1 falls on the first
  // day at 06:15 plus h % 600 seconds.
  const std::uint32_t seconds = 6 * 3600 + (index % 40) * 900 + h % 600;
  const int tenths = static_cast<int>(h % 700) - 150;  // -15.0 .. 54.9
  char buf[96];
  // The sign is printed separately so that values between -1 and 0 keep it. For example, tenths -5
  // gives "-0.5" and -150 gives "-15.0".
  std::snprintf(buf, sizeof buf, "%06u;2026-%02d-%02d;%02u:%02u:%02u;%s;%s%d.%d;%s", index, month + 1, day + 1,
                seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, kStations[(h >> 8) % 8], tenths < 0 ? "-" : "",
                (tenths < 0 ? -tenths : tenths) / 10, (tenths < 0 ? -tenths : tenths) % 10, kStates[(h >> 16) % 8]);
  return buf;
}

std::unique_ptr<IMemory> CreateGeneratedMemory(std::uint32_t count) { return std::make_unique<GeneratedMemory>(count); }

std::unique_ptr<IMemory> CreateFileMemory(const std::string& path, std::string& error) {
  auto memory = std::make_unique<FileMemory>(path);
  if (!memory->Load(error)) return nullptr;
  return memory;
}

}  // namespace meridox_sim
