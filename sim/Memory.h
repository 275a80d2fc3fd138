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
  // Deletes records 1..count (every record when count is Count()); the ones after them are
  // numbered from 1 again. false when the memory could not be changed: it then holds what it held.
  virtual bool DeleteFirst(std::uint32_t count) = 0;
  // Stores one more record after the last, as a device collecting while docked does; returns it.
  virtual std::string AddRecord() = 0;
  // Called at each link initialisation: a records file edited meanwhile is read again.
  virtual void Refresh() {}
};

// A sample record for index: "000001;2026-01-01;08:00:37;Pumpwerk Nord;21.4;OK", 40 to 60 bytes,
// the same for the same index on every run.
std::string SampleRecord(std::uint32_t index);

// Generated records, computed when asked (no memory per record).
std::unique_ptr<IMemory> CreateGeneratedMemory(std::uint32_t count);

// The records of a file, one a line. Lines end at LF, and a CR right before the LF belongs to the
// line's end. A file holding a record the device cannot hold (a NUL, a CR inside a line, more than
// 511 bytes) is refused, with error naming the line: the records are the device's, and changing
// them would hand the host something else. The deletion and added records write the file.
// Returns null with error set when the file cannot be read or is refused.
std::unique_ptr<IMemory> CreateFileMemory(const std::string& path, std::string& error);

}  // namespace meridox_sim
