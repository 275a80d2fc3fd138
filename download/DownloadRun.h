// The state of one download run: what the worker's steps and the output file share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "export/WorkbookExport.h"
#include "files/FileSystem.h"
#include "platform/System.h"

namespace tolvarin {

// The state of one download run, created afresh by each start and owned by the worker.
struct DownloadRun {
  DownloadRun();
  ~DownloadRun();
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  int rememberedPort = 0;
  char scratch[100] = {};
  char record[512] = {};
  char retryLevelText[11] = "0";
  char indexText[21] = "0";
  char deletionBuffer[64] = {};
  int commandInteger = 0;
  int recordCount = 0;
  int reportedCount = 0;  // the count of the last pass whose kOpenTransfer succeeded
  bool empty = false;     // the device answered the first count with none: nothing to fetch
  int nextIndex = 1;
  int retryLevel = 0;
  int notReadyCount = 0;
  int reconnectionFailures = 0;
  int fruitlessPasses = 0;  // passes in a row that brought no record
  bool started = false;
  bool stoppedWaiting = false;  // a stop from outside ended the wait for another writer's file
  bool complete = false;
  bool exportDone = false;
  std::wstring workbookPath;
  int workbookMode = kWorkbookNotSettled;

  // When the run began, and what the user was told about why it did not start.
  LocalTime startTime;
  std::wstring notice;

  // The output file: the time stamp of this run, the settled target, the append flag, the file
  // that is replaced in the end (the target, or the file a link of that name points to) and the
  // held temporary file.
  std::wstring timeStamp;
  std::wstring targetName;
  bool appendFlag = false;
  std::wstring replacedName;
  std::unique_ptr<ITemporaryFile> tempFile;
  std::wstring tempName;
  bool fileFailed = false;  // a file operation failed: the run cannot complete
  std::wstring fileError;   // what the user is told about it, once the file is settled

  // What stood under the target's name: when the overwrite question was asked (nothing there
  // when it was a new file), and when this run took it over (copied it, or was allowed to
  // replace it). The target is replaced only if it still stands so at the end: a change by
  // another program in between would be lost with the replacement.
  std::optional<FileState> askedState;
  std::optional<FileState> baseState;
  // The hash of the target's content when the run took it over, to tell at the end whether
  // another program wrote to it; and whether one changed the target or the temporary file.
  std::uint64_t baseHash = 14695981039346656037ull;
  bool changedByOther = false;
  // Every byte written into the temporary file, counted and hashed, so that the file can be
  // read back and compared before it replaces the target.
  unsigned long long tempBytes = 0;
  std::uint64_t tempHash = 14695981039346656037ull;

  // The last record written, to recognise the same device after a reconnection, and whether
  // another device answered instead.
  char lastRecord[512] = {};
  bool otherDevice = false;
};

}  // namespace tolvarin
