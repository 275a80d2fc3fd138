// The journal of downloads: one line per download attempt, written by the window and the station
// mode alike, in ${XDG_STATE_HOME:-~/.local/state}/Quenbrook/Tolvarin/downloads.log (Linux) or
// %LOCALAPPDATA%\Quenbrook\Tolvarin\downloads.log (Windows). Kept to a bounded size: a journal
// that would grow past it becomes downloads.log.1 (the one older file kept) and a new one begins.
// A journal that cannot be written never fails a download: the attempt is told to the warning
// function, when there is one, and that is all.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "download/DownloadOutcome.h"
#include "journal/JournalLine.h"
#include "journal/SystemLog.h"

namespace tolvarin {

// The journal's file held for one entry: no other writer (another station, another window)
// comes between its reading of the size, the rotation and the appending.
class IJournalFile {
 public:
  virtual ~IJournalFile() = default;
  // The size in bytes; -1 when it cannot be told.
  virtual long long Size() = 0;
  // The file becomes the older one (replacing it) and a new, empty file is held in its place.
  virtual bool Rotate() = 0;
  // The file's last byte; -1 when it is empty or cannot be read.
  virtual int LastByte() = 0;
  // Appends the bytes whole and flushes them to disk, or leaves the file as it was (a write cut
  // short by a full disk is taken back).
  virtual bool Append(const std::string& bytes) = 0;
};

// The platform's part: where the journal is, holding it, and the digest of a target.
class IJournalStore {
 public:
  virtual ~IJournalStore() = default;
  // The journal, held (its folder made when missing); null when it cannot be opened.
  virtual std::unique_ptr<IJournalFile> Open() = 0;
  virtual std::optional<FileDigest> Digest(const std::wstring& path) = 0;
  // The journal's path, for a warning.
  virtual std::wstring Path() = 0;
  // Why the last operation failed.
  virtual std::wstring LastErrorText() = 0;
};

// How long a writer waits for another one (another station, another window) to finish its line
// before it gives up on its own.
constexpr int kJournalLockWaitMs = 5000;

// folder empty: the platform's place for it.
std::unique_ptr<IJournalStore> CreatePlatformJournalStore(const std::wstring& folder = {},
                                                          int lockWaitMs = kJournalLockWaitMs);

constexpr long long kJournalMaxBytes = 1024 * 1024;

class DownloadJournal final : public IDownloadJournal {
 public:
  using Warning = std::function<void(const std::string& text)>;
  // systemLog: where each line's outcome also goes; none when null.
  explicit DownloadJournal(std::unique_ptr<IJournalStore> store, long long maxBytes = kJournalMaxBytes,
                           std::unique_ptr<ISystemLog> systemLog = nullptr);

  // Who hears about a journal that cannot be written (the station mode: one line on standard
  // error); nobody by default.
  void SetWarning(Warning warning);

  void Record(const DownloadOutcome& outcome) override;
  std::wstring Path() override;

 private:
  bool Write(const std::string& line);

  std::unique_ptr<IJournalStore> m_store;
  const long long m_maxBytes;
  std::unique_ptr<ISystemLog> m_systemLog;
  std::mutex m_mutex;
  Warning m_warning;
  std::string m_lastWarning;  // told last, while the journal stays unwritable
};

}  // namespace tolvarin
