// The download session: one worker at a time fetches every record of the connected device into
// the output file, replaces the target only when every record has arrived, then deletes the
// device memory and exports the workbook when they are asked for. It owns the worker threads,
// the flags the window and the connection read, the outcome of the last attempt and where the
// device library's trace goes; it meets the window that holds it through IDownloadHost.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/DownloadOutcome.h"
#include "files/FileSystem.h"

namespace tolvarin {

class Connection;
class IClock;
class ISystem;
class IWindow;
class Settings;
class WorkbookExport;
struct DownloadRun;

// The parts a download works with, for the session's whole life.
struct DownloadParts {
  IWindow& window;
  IClock& clock;
  ISystem& system;
  IFileSystem& files;
  IDownloadJournal* journal;  // null: no journal of downloads
  Settings& settings;
  Connection& connection;
  WorkbookExport& workbook;
};

// What the session asks of the window that holds it.
class IDownloadHost {
 public:
  // Shows a status text in the status line (every text begins with a blank).
  virtual void SetStatus(const std::wstring& text) = 0;
  // The controls as the site's locks leave them.
  virtual void ApplyUiLocks() = 0;

 protected:
  ~IDownloadHost() = default;
};

class DownloadSession {
 public:
  DownloadSession(const DownloadParts& parts, IDownloadHost& host);
  // Collects every worker left; the window ends only once they have gone (EndWhenIdle).
  ~DownloadSession();
  DownloadSession(const DownloadSession&) = delete;
  DownloadSession& operator=(const DownloadSession&) = delete;

  // Claims the session unless a download runs (one atomic test-and-set) and clears a stop left
  // from before. True when claimed.
  bool Claim();
  // Claims the session and starts a worker on a thread of its own, which hands itself to the
  // window's thread for collecting when it ends. True when started.
  bool Start();
  // One whole download on the calling thread, as the worker runs it; the session must have been
  // claimed. Returns the records saved when the transfer completed, else 0.
  unsigned Run();

  // A download runs (claimed, until its controls are restored).
  bool Busy() const { return m_busy; }
  // The port of the running download, 0 when none runs.
  int Port() const { return m_downloadPort; }
  bool StopRequested() const { return m_stopRequested; }
  // The worker stops at its next step: the target stays as it was, the device keeps its records.
  void RequestStop() { m_stopRequested = true; }
  // A worker thread exists (it may be in its last steps with Busy() already false).
  bool WorkerAlive();
  // Calls end at once when no worker is alive; otherwise asks the running download to stop and
  // calls end on the window's thread once the last worker is collected.
  void EndWhenIdle(std::function<void()> end);
  // The outcome of the last download attempt that ended; nullopt before the first.
  std::optional<DownloadOutcome> LastOutcome();

  // How long a download waits for a target that another instance is writing (append mode);
  // 0: it does not wait, and says the file is in use. The station mode sets it.
  void SetTargetWait(int seconds) { m_targetWaitSeconds = seconds; }
  // The exit code of a process that an automation failure of the export ends (the station mode
  // has one of its own).
  void SetAutomationFailureExit(int code) { m_automationFailureExit = code; }

  // Starts the device library's trace into the file the settings name, unless that file is the
  // target the settings name, its temporary file or one of the program's own files; says so when
  // it is refused or cannot be opened.
  void StartTrace();
  // Where the trace goes: a file, "stderr", or empty while it is off.
  std::wstring TraceDestination();
  void TraceGoesTo(const std::wstring& where);

 private:
  struct Steps;

  void OnWorkerExited(std::thread::id worker);
  void KeepOutcome(const DownloadOutcome& outcome);
  void JournalOutcome(const DownloadOutcome& outcome);
  // The journal, the settings file and the site file (empty names are no file).
  std::vector<std::wstring> ProgramsOwnFiles();

  // The output file (OutputFile.cpp).
  bool ChooseOutputFile(DownloadRun& run);
  bool OpenTemporaryFile(DownloadRun& run);
  // Another instance writes the target (two cradles, one file in append mode): waits for it, at
  // most m_targetWaitSeconds, creating the temporary file again each second. True once created.
  bool WaitForOtherWriter(DownloadRun& run, TemporaryResult& made);
  void WriteRecordLine(DownloadRun& run);
  void FinishOutputFile(DownloadRun& run);
  // The trace never goes into the data: a trace file that is the target, its temporary file or
  // one of the program's own files (the same file, whatever the path or link) is let go with a
  // warning, and the trace is off from then on. Empty names are no file.
  void KeepTraceOutOf(const std::wstring& target, const std::wstring& temporary);
  bool TraceGoesIntoData(const std::wstring& trace, const std::wstring& target, const std::wstring& temporary);
  void TellTraceRefused(const std::wstring& trace);
  void TellTraceNotOpened(const std::wstring& trace);

  IWindow& m_window;
  IClock& m_clock;
  ISystem& m_system;
  IFileSystem& m_files;
  IDownloadJournal* m_journal;
  Settings& m_settings;
  Connection& m_connection;
  WorkbookExport& m_workbook;
  IDownloadHost& m_host;

  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<int> m_downloadPort{0};
  int m_targetWaitSeconds = 0;
  int m_automationFailureExit = 0;

  std::mutex m_traceMutex;
  std::wstring m_traceDestination;  // guarded by m_traceMutex

  std::mutex m_outcomeMutex;
  std::optional<DownloadOutcome> m_lastOutcome;  // guarded by m_outcomeMutex

  std::mutex m_workerMutex;
  std::vector<std::thread> m_workers;  // guarded by m_workerMutex
  std::function<void()> m_end;         // what EndWhenIdle left to do; guarded by m_workerMutex
};

}  // namespace tolvarin
