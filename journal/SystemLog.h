// Each download attempt's outcome, also where the platform collects its logs, so that a site with
// many stations gathers them with the tools it already runs: the systemd journal on Linux, the
// Windows Event Log (source "Tolvarin") on Windows. A log that is missing or full costs nothing:
// nothing waits for it and nobody is told.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "download/DownloadOutcome.h"

namespace tolvarin {

// The systemd journal's MESSAGE_ID of every entry.
constexpr const char* kSystemLogMessageId = "0d492935ab514b26b3d0ce8349e3835d";

struct SystemLogEntry {
  bool warning = false;  // anything but "complete" or "no records"
  std::string message;   // one line for a person
  // The journal's columns by their header names ("memory deleted") and their texts as in its line.
  std::vector<std::pair<std::string, std::string>> fields;
};

// The entry of one attempt, from the journal's line of it.
SystemLogEntry SystemLogEntryOf(const DownloadOutcome& outcome, const std::string& journalLine);

class ISystemLog {
 public:
  virtual ~ISystemLog() = default;
  // Never blocks and never fails.
  virtual void Send(const SystemLogEntry& entry) = 0;
};

// Linux: where empty, the systemd journal's socket /run/systemd/journal/socket, else that socket.
// Windows: the Event Log; where is unused.
std::unique_ptr<ISystemLog> CreatePlatformSystemLog(const std::string& where = {});

}  // namespace tolvarin
