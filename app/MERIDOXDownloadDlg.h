// The main dialog: every handler, and the state of the download. It holds the settings
// (settings/Settings.h), the connection (device/Connection.h) and the export and asks them; its
// other operations are defined in the folder of their subsystem: app/ (start-up, controls,
// locks), download/ and export/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/Connection.h"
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

class CMERIDOXDownloadDlg final : public IDialogHandler, private IConnectionHost {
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
  void OnTimer(int timerId) override { m_connection.OnTimer(timerId); }
  void OnOK() override;
  void OnCancel() override;

  // Controls and locks (app/).
  void ApplyUiLocks() override;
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
  int EnumerateSerialPorts() override;
  void OnPortListFocus();
  PortTable& GetPorts() { return m_portTable; }

  // The connection (device/): its buttons, and its calls for the worker.
  Connection& GetConnection() { return m_connection; }
  int ConnectToPort(int port) { return m_connection.ConnectToPort(port); }
  int ReconnectForDownload(int port) { return m_connection.ReconnectForDownload(port); }
  int SearchAndConnect() { return m_connection.SearchAndConnect(); }
  void OnConnect() { m_connection.OnConnect(); }
  void OnSearchAndConnect() { m_connection.OnSearchAndConnect(); }
  void OnDisconnect() { m_connection.OnDisconnect(); }
  void OnStopDownload() { m_connection.OnStopDownload(); }
  DeviceAccess& Device() { return m_connection.Device(); }
  char* DeviceName() { return m_connection.DeviceName(); }
  int ConnectedPort() const { return m_connection.ConnectedPort(); }

  // Download (download/).
  void OnDownload() override;
  // Starts the worker unless one runs: one atomic test-and-set of m_busy. True when started.
  bool StartDownloadWorker() override;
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
  void SetStatus(const std::wstring& text) override;
  // The status a stop or disconnect left, shown again by a worker that ends on their request.
  void ShowStopStatus() { m_connection.ShowStopStatus(); }

  // ---- Dialog state, in declaration order ----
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
  IClock& m_clock;
  ISystem& m_system;
  IPortMap& m_portMap;
  IFileSystem& m_files;
  IDownloadJournal* m_journal;

 private:
  Settings m_settings;
  PortTable m_portTable;
  WorkbookExport m_export;
  Connection m_connection;

  // IConnectionHost: the settings and the worker's flags, as the connection asks them.
  ConnectionChoices Choices() override;
  bool DownloadBusy() override { return m_busy; }
  int DownloadPort() override { return m_downloadPort; }
  bool StopRequested() override { return m_stopRequested; }
  void RequestStop() override { m_stopRequested = true; }
  int StartupTimerDone() override { return m_startupTimerDone; }
  void SetStartupTimerDone(int done) override { m_startupTimerDone = done; }

  // Ends the dialog once no worker is alive; a running download is asked to stop first.
  void EndDialogSafely(int result);
  void OnWorkerExited(std::thread::id worker);

  std::mutex m_outcomeMutex;
  std::optional<DownloadOutcome> m_lastOutcome;  // guarded by m_outcomeMutex
  std::mutex m_workerMutex;
  std::vector<std::thread> m_workers;
  bool m_endPending = false;
  int m_endResult = 0;
};

}  // namespace tolvarin
