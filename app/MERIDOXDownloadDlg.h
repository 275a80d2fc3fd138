// The main dialog: every handler, and the state of the connection and the download. It holds the
// settings (settings/Settings.h) and asks them; its other operations are defined in the folder
// of their subsystem: app/ (start-up, controls, locks), device/, download/ and export/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceLibrary.h"
#include "device/PortTable.h"
#include "download/DownloadOutcome.h"
#include "export/WorkbookExport.h"
#include "files/FileSystem.h"
#include "res/resource.h"
#include "settings/Settings.h"
#include "ui/Window.h"

namespace tolvarin {

class IClock;
class ISystem;
class ISettingsStore;
class IPortMap;
class IAutomationHost;

// The platform's parts, created by the program's entry point (or by a test) and handed to the
// dialog, which uses them for its whole life.
struct DialogServices {
  IWindow* window = nullptr;
  IDeviceLibrary* device = nullptr;
  IClock* clock = nullptr;
  ISystem* system = nullptr;
  ISettingsStore* settings = nullptr;
  IPortMap* ports = nullptr;
  IFileSystem* files = nullptr;
  IAutomationHost* automation = nullptr;
  IDownloadJournal* journal = nullptr;  // null: no journal of downloads
};

enum : int { TIMER_STARTUP_CONNECT = 1, TIMER_CONNECTION_WATCH = 2 };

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

class CMERIDOXDownloadDlg final : public IDialogHandler {
 public:
  explicit CMERIDOXDownloadDlg(const DialogServices& services);
  ~CMERIDOXDownloadDlg() override;
  CMERIDOXDownloadDlg(const CMERIDOXDownloadDlg&) = delete;
  CMERIDOXDownloadDlg& operator=(const CMERIDOXDownloadDlg&) = delete;

  // Runs the dialog modally; returns the end code.
  int DoModal();

  // IDialogHandler: the message map.
  bool OnInitDialog() override;
  void OnCommand(int controlId, int notification) override;
  void OnSysCommand(unsigned command) override;
  void OnTimer(int timerId) override;
  void OnOK() override;
  void OnCancel() override;

  // Controls and locks (app/).
  void ApplyUiLocks();
  void OnBrowse();
  void OnSaveModeChange();
  void OnAddDateTimeClicked();
  void OnDeleteMemoryClicked();
  void OnAutoConnectClicked();
  void OnAppendClicked();
  void OnAutoDownloadClicked();
  void OnPortTextChange();

  // Settings: loaded at start from the store and the site file, saved from the controls.
  void LoadSettings();
  void SaveSettings();
  Settings& GetSettings() { return m_settings; }
  const Settings& GetSettings() const { return m_settings; }

  // The port table and the COM box, read anew from the port map (app/).
  int EnumerateSerialPorts();
  void OnPortListFocus();
  PortTable& GetPorts() { return m_portTable; }

  // Device link (device/).
  int ConnectToPort(int port);
  // ConnectToPort for the worker's reconnection: it gives way to a stop or disconnect asked for
  // meanwhile, leaving the link, the port and the status line to the handler.
  int ReconnectForDownload(int port);
  int SearchAndConnect();
  void OnConnect();
  void OnSearchAndConnect();
  void OnDisconnect();
  void OnStopDownload();

  // Download (download/).
  void OnDownload();
  // Starts the worker unless one runs: one atomic test-and-set of m_busy. True when started.
  bool StartDownloadWorker();
  static unsigned DownloadThreadProc(CMERIDOXDownloadDlg* dlg);
  bool ChooseOutputFile(DownloadRun& run);
  // The trace never goes into the data: a trace file that is the target, its temporary file or
  // one of the program's own files (the same file, whatever the path or link) is let go with a
  // warning, and the trace is off from then on. Empty names are no file.
  void KeepTraceOutOf(const std::wstring& target, const std::wstring& temporary);
  bool TraceGoesIntoData(const std::wstring& trace, const std::wstring& target, const std::wstring& temporary);
  void TellTraceRefused(const std::wstring& trace);
  // The journal, the settings file and the site file (empty names are no file).
  std::vector<std::wstring> ProgramsOwnFiles();
  void TellTraceNotOpened(const std::wstring& trace);
  bool OpenTemporaryFile(DownloadRun& run);
  // Another instance writes the target (two cradles, one file in append mode): waits for it, at
  // most m_targetWaitSeconds, creating the temporary file again each second. True once created.
  bool WaitForOtherWriter(DownloadRun& run, TemporaryResult& made);
  void WriteRecordLine(DownloadRun& run);
  void FinishOutputFile(DownloadRun& run);
  // A worker thread exists (it may be in its last steps with m_busy already clear).
  bool WorkerAlive();
  // The outcome of the last download attempt that ended; nullopt before the first.
  std::optional<DownloadOutcome> LastOutcome();
  // The worker's last steps: the outcome is kept, then handed to the journal.
  void KeepOutcome(const DownloadOutcome& outcome);
  void JournalOutcome(const DownloadOutcome& outcome);

  // Spreadsheet export: the run's workbook target and export, through the export object.
  bool DetectExcel();
  void PrepareWorkbookTarget(DownloadRun& run);
  void ExportToWorkbook(DownloadRun& run);
  WorkbookExport& GetExport() { return m_export; }

  // Shows a status text in the status line (every text begins with a blank).
  void SetStatus(const std::wstring& text);
  // The stop and disconnect handlers keep the status they leave (user-interface thread), and a
  // worker that ends on their stop request shows it again if the status line has changed since:
  // a text of the worker that was on its way while the handler ran must not be the last word.
  void KeepStopStatus();
  void ShowStopStatus();

  // ---- Dialog state, in declaration order ----
  char m_deviceName[256] = {};
  std::atomic<int> m_connectedPort{0};
  std::atomic<bool> m_busy{false};
  std::atomic<int> m_startupTimerDone{0};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<int> m_downloadPort{0};  // the port of the running download, 0 when none runs
  std::wstring m_statusText;
  // How long a download waits for a target that another instance is writing (append mode);
  // 0: it does not wait, and says the file is in use. The station mode sets it.
  int m_targetWaitSeconds = 0;
  // The exit code of a process that an automation failure of the export ends (the station mode
  // has one of its own).
  int m_automationFailureExit = 0;
  std::wstring m_traceDestination;  // where it goes: a file, "stderr", or empty while it is off
  std::mutex m_traceMutex;          // guards m_traceDestination once the dialog runs

  // The platform's parts.
  IWindow& m_window;
  DeviceAccess m_device;
  IClock& m_clock;
  ISystem& m_system;
  IPortMap& m_portMap;
  IFileSystem& m_files;
  IDownloadJournal* m_journal;

 private:
  Settings m_settings;
  PortTable m_portTable;
  WorkbookExport m_export;

  // Ends the dialog once no worker is alive; a running download is asked to stop first.
  void EndDialogSafely(int result);
  void OnWorkerExited(std::thread::id worker);

  std::mutex m_outcomeMutex;
  std::optional<DownloadOutcome> m_lastOutcome;  // guarded by m_outcomeMutex
  std::mutex m_stopStatusMutex;
  std::wstring m_stopStatus;  // guarded by m_stopStatusMutex
  std::mutex m_workerMutex;
  std::vector<std::thread> m_workers;
  bool m_endPending = false;
  int m_endResult = 0;
};

}  // namespace tolvarin
