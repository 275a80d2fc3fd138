#include "sim/Memory.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "meridox/Protocol.h"

namespace meridox_sim {
namespace {

constexpr const char* kStations[] = {"Station 3",    "Pumpwerk Nord", "Brunnen 12",  "Hochbehaelter 2",
                                     "Quelle Ost",   "Station 17",    "Schacht 4a",  "Messpunkt West"};
constexpr const char* kStates[] = {"OK", "OK", "OK", "WARN", "OK", "CHECK", "OK", "FAULT"};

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
  std::string Record(std::uint32_t index) const override { return SampleRecord(index); }
  bool Delete() override {
    count_ = 0;
    return true;
  }

 private:
  std::uint32_t count_;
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
    records_.clear();
    std::string line;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    while (pos < content.size()) {
      std::size_t end = content.find('\n', pos);
      if (end == std::string::npos) end = content.size();
      line.clear();
      for (std::size_t i = pos; i < end; ++i)
        if (content[i] != '\0') line += content[i];
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (char& c : line)
        if (c == '\r') c = ' ';
      if (line.size() > meridox::kRecordMax) line.resize(meridox::kRecordMax);
      records_.push_back(line);
      pos = end + 1;
    }
    return true;
  }
  std::uint32_t Count() const override { return static_cast<std::uint32_t>(records_.size()); }
  std::string Record(std::uint32_t index) const override { return records_.at(index - 1); }
  bool Delete() override {
    std::FILE* f = std::fopen(path_.c_str(), "wb");  // truncates
    if (!f) return false;
    const bool ok = std::fclose(f) == 0;
    if (ok) records_.clear();
    return ok;
  }
  void Refresh() override {
    std::string error;
    Load(error);  // a file gone meanwhile keeps the records read before
  }

 private:
  std::string path_;
  std::vector<std::string> records_;
};

}  // namespace

std::string SampleRecord(std::uint32_t index) {
  const std::uint32_t h = Mix(index * 2654435761U + 12345U);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int day = static_cast<int>((index / 40) % 365);
  int month = 0;
  while (day >= kDays[month]) day -= kDays[month++];
  const std::uint32_t seconds = 6 * 3600 + (index % 40) * 900 + h % 600;
  const int tenths = static_cast<int>(h % 700) - 150;  // -15.0 .. 54.9
  char buf[96];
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
