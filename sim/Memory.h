// The device's record memory: a records file (one record per LF-terminated line) or generated
// sample records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace meridox_sim {

class IMemory {
 public:
  virtual ~IMemory() = default;
  virtual std::uint32_t Count() const = 0;
  // Record index (1-based, at most Count()).
  virtual std::string Record(std::uint32_t index) const = 0;
  // Deletes every record; false when the memory could not be cleared.
  virtual bool Delete() = 0;
  // Called at each link initialisation: a records file edited meanwhile is read again.
  virtual void Refresh() {}
};

// A sample record for index: "000001;2026-01-01;08:00:37;Pumpwerk Nord;21.4;OK", 40 to 60 bytes,
// the same for the same index on every run.
std::string SampleRecord(std::uint32_t index);

// Generated records, computed when asked (no memory per record).
std::unique_ptr<IMemory> CreateGeneratedMemory(std::uint32_t count);

// The records of a file. Lines end at LF; a CR before it is dropped, NUL bytes are dropped and a
// line over 511 bytes is cut there, since the device holds nothing else. Delete truncates the file.
// Returns null with error set when the file cannot be read.
std::unique_ptr<IMemory> CreateFileMemory(const std::string& path, std::string& error);

}  // namespace meridox_sim
