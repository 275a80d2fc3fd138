// How one download attempt ended, as the worker knows it at its end: for the journal of
// downloads and for a station without a window, which turns it into its exit code.
#pragma once

#include <string>

#include "platform/System.h"

namespace tolvarin {

enum class DownloadResult {
  Complete,     // every record is in the target
  NoRecords,    // the device answered the record count with none
  NotComplete,  // the transfer ended early; the target is as it was
  NotStarted,   // no target was settled or prepared; nothing was fetched
  Stopped,      // "Herunterladen stoppen", "Trennen" or the end of the program asked it to stop
};

// Unconfirmed: asked for, not confirmed. Pending: to follow; the attempt's final line tells.
enum class MemoryDeletion { Yes, No, Unconfirmed, Pending };
enum class ExportResult { None, Done, Failed, Pending };

struct DownloadOutcome {
  LocalTime time;          // when the attempt began: the time stamp of the file name
  int port = 0;            // the device's port when it began
  int reported = 0;        // the records the device reported (0 when it reported none)
  int fetched = 0;         // the records that arrived before the transfer ended
  int written = 0;         // the records that this attempt put into the target
  std::wstring target;     // the target file; empty when none was settled
  DownloadResult result = DownloadResult::NotStarted;
  std::wstring reason;     // NotStarted: the message that said why, else the final status
  MemoryDeletion memory = MemoryDeletion::No;
  ExportResult exported = ExportResult::None;
};

// Receives the outcome of every attempt, on the worker's thread after the window is done with
// it. It must neither fail nor hold up anything that comes after.
class IDownloadJournal {
 public:
  virtual ~IDownloadJournal() = default;
  virtual void Record(const DownloadOutcome& outcome) = 0;
  // The journal's file, so that nothing else is written into it; empty when it has none.
  virtual std::wstring Path() { return {}; }
};

}  // namespace tolvarin
