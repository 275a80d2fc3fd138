// Start-up, the message map, the system menu and the end of the main dialog.
#include "app/MERIDOXDownloadDlg.h"

#include <algorithm>

#include "common/Text.h"
#include "common/Utf8.h"
#include "download/OutputFile.h"
#include "meridox/Codes.h"

namespace tolvarin {

CMERIDOXDownloadDlg::CMERIDOXDownloadDlg(const DialogServices& services)
    : m_window(*services.window),
      m_clock(*services.clock),
      m_system(*services.system),
      m_portMap(*services.ports),
      m_files(*services.files),
      m_journal(services.journal),
      m_settings(*services.settings, *services.system),
      m_export(*services.window, *services.files, services.automation),
      m_connection(*this, *services.window, *services.device, *services.clock, *services.ports, m_portTable) {}

CMERIDOXDownloadDlg::~CMERIDOXDownloadDlg() {
  // The dialog ends only once every worker has gone (EndDialogSafely); whatever thread object
  // is left has finished its work and only needs collecting.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_workerMutex);
    workers.swap(m_workers);
  }
  for (auto& worker : workers) {
    if (worker.joinable()) worker.join();
  }
}

int CMERIDOXDownloadDlg::DoModal() { return m_window.RunModal(*this); }

bool CMERIDOXDownloadDlg::OnInitDialog() {
  // About command at the end of the system menu, after a separator.
  std::wstring about = m_window.LoadString(IDS_ABOUTBOX);
  if (!about.empty()) m_window.AppendAboutMenuItem(IDM_ABOUTBOX, about);

  m_window.SetIcons();

  m_connection.Reset();
  m_portTable.ForgetSilabsPort();
  m_busy = false;

  LoadSettings();
  // The trace goes to the file named, if any (one that cannot be written leaves it as it was,
  // and the program runs on); the About box tells where it goes.
  // Never into the target the settings name (a time-stamped one is new each time), its temporary
  // file or the journal: a file named for one of them is not named to the library at all (it
  // would write its first line at once), and MERIDOX_TRACE's is turned off. Each download looks
  // again at the file it writes.
  const std::wstring named = TrimWhiteSpace(m_settings.FileName());
  const std::wstring target = m_settings.Get(Setting::AddDateTime) == 1 || named.empty() ? L"" : m_files.ResolveLinks(named).value_or(named);
  const std::wstring temporary = target.empty() ? L"" : TemporaryName(m_files, target);
  std::wstring traceFile = m_settings.TraceFile();
  if (TraceGoesIntoData(traceFile, target, temporary)) {
    TellTraceRefused(traceFile);
    traceFile.clear();
  }
  std::string where;
  if (m_connection.Device().Trace(traceFile.empty() ? nullptr : WideToUtf8(traceFile).c_str(), where) == meridox::kErrOpen)
    TellTraceNotOpened(traceFile);
  {
    std::lock_guard lock(m_traceMutex);
    m_traceDestination = Utf8ToWide(where);
  }
  KeepTraceOutOf(target, temporary);
  DetectExcel();
  EnumerateSerialPorts();

  // The preferred port counts only when discovery found it.
  const int preferredPort = m_settings.Get(Setting::SelectedCOMPort);
  if (preferredPort != 0 && m_portTable.Contains(preferredPort)) {
    m_window.SetText(IDC_COMPORT, FormatStatus(L"%i", preferredPort));
  } else {
    m_settings.Set(Setting::SelectedCOMPort, 0);
  }

  m_window.ComboSetSel(IDC_SAVEMODE, m_settings.Get(Setting::SaveAs) == kSaveToFile ? 0 : 1);

  m_window.EnableControl(IDC_FILENAME, true);
  m_window.EnableControl(IDC_BROWSE, true);
  m_window.EnableControl(IDC_ADDDATETIME, true);

  m_window.SetCheck(IDC_ADDDATETIME, m_settings.Get(Setting::AddDateTime) == 1 ? 1 : 0);
  m_window.SetCheck(IDC_DELETEMEMORY, m_settings.Get(Setting::DeleteMemory) == 1 ? 1 : 0);
  m_window.SetCheck(IDC_AUTODOWNLOAD, m_settings.Get(Setting::AutoDownload) == 1 ? 1 : 0);
  m_window.SetCheck(IDC_APPEND, m_settings.Get(Setting::AppendDataInFile) == 1 ? 1 : 0);

  m_window.EnableControl(IDC_STOPDOWNLOAD, false);
  m_window.EnableControl(IDC_DOWNLOAD, false);

  m_statusText = m_window.LoadString(IDS_STATUS_START);
  SetStatus(m_statusText);

  ApplyUiLocks();

  if (m_settings.Get(Setting::AutoConnect) == 1) {
    m_window.SetCheck(IDC_AUTOCONNECT, 1);
    m_startupTimerDone = 0;
    m_window.SetTimer(TIMER_STARTUP_CONNECT, 2000);
  } else {
    m_window.SetCheck(IDC_AUTOCONNECT, 0);
  }

  m_window.SetText(IDC_FILENAME, m_settings.FileName());
  return true;
}

void CMERIDOXDownloadDlg::LoadSettings() {
  m_settings.LoadSettings();
  if (const std::optional<std::wstring>& trouble = m_settings.SiteFileTrouble())
    m_window.MessageBox(*trouble, L"Tolvarin", MsgOk | MsgIconWarning, true);
}

bool CMERIDOXDownloadDlg::DetectExcel() { return m_export.DetectExcel(); }

void CMERIDOXDownloadDlg::PrepareWorkbookTarget(DownloadRun& run) {
  const WorkbookTarget target = m_export.PrepareTarget(run.targetName);
  run.workbookPath = target.path;
  run.workbookMode = target.mode;
}

void CMERIDOXDownloadDlg::ExportToWorkbook(DownloadRun& run) {
  if (m_export.Export(run.targetName, WorkbookTarget{run.workbookPath, run.workbookMode})) run.exportDone = true;
}

void CMERIDOXDownloadDlg::SaveSettings() {
  m_settings.SaveSettings(m_window.GetText(IDC_COMPORT), m_window.GetText(IDC_FILENAME));
}

void CMERIDOXDownloadDlg::OnCommand(int controlId, int notification) {
  using Handler = void (CMERIDOXDownloadDlg::*)();
  struct Entry {
    int id;
    int notification;
    Handler handler;  // null: an empty handler
  };
  // The message map, in map order.
  static constexpr Entry kMap[] = {
      {IDC_DOWNLOAD, NotifyClicked, &CMERIDOXDownloadDlg::OnDownload},
      {IDC_CONNECT, NotifyClicked, &CMERIDOXDownloadDlg::OnConnect},
      {IDC_BROWSE, NotifyClicked, &CMERIDOXDownloadDlg::OnBrowse},
      {IDC_DISCONNECT, NotifyClicked, &CMERIDOXDownloadDlg::OnDisconnect},
      {IDC_SEARCHCONNECT, NotifyClicked, &CMERIDOXDownloadDlg::OnSearchAndConnect},
      {IDC_STOPDOWNLOAD, NotifyClicked, &CMERIDOXDownloadDlg::OnStopDownload},
      {IDC_SAVEMODE, NotifySelChange, &CMERIDOXDownloadDlg::OnSaveModeChange},
      {IDC_ADDDATETIME, NotifyClicked, &CMERIDOXDownloadDlg::OnAddDateTimeClicked},
      {IDC_DELETEMEMORY, NotifyClicked, &CMERIDOXDownloadDlg::OnDeleteMemoryClicked},
      {IDC_COMPORT, NotifySetFocus, &CMERIDOXDownloadDlg::OnPortListFocus},
      {IDC_COMPORT, NotifyDropDown, &CMERIDOXDownloadDlg::OnPortListFocus},
      {IDC_AUTOCONNECT, NotifyClicked, &CMERIDOXDownloadDlg::OnAutoConnectClicked},
      {IDC_COMPORT, NotifySelChange, nullptr},
      {IDC_FILENAME, NotifyEditChanged, nullptr},
      {IDC_COMPORT, NotifyEditChange, &CMERIDOXDownloadDlg::OnPortTextChange},
      {IDC_AUTODOWNLOAD, NotifyClicked, &CMERIDOXDownloadDlg::OnAutoDownloadClicked},
      {IDC_APPEND, NotifyClicked, &CMERIDOXDownloadDlg::OnAppendClicked},
  };
  for (const Entry& entry : kMap) {
    if (entry.id == controlId && entry.notification == notification) {
      if (entry.handler) (this->*entry.handler)();
      return;
    }
  }
}

void CMERIDOXDownloadDlg::OnSysCommand(unsigned command) {
  if ((command & 0xFFF0) == IDM_ABOUTBOX) {
    std::wstring note;
    std::lock_guard lock(m_traceMutex);
    if (!m_traceDestination.empty())
      note = L"Ablaufprotokoll: " + (m_traceDestination == L"stderr" ? L"Standardfehlerausgabe" : m_traceDestination);
    m_window.ShowAboutBox(note);
  } else if ((command & 0xFFF0) == SysCommandClose) {
    SaveSettings();
    EndDialogSafely(ResultCancel);
  } else {
    m_window.DefaultSysCommand(command);
  }
}

// Enter and Escape end the dialog without saving the settings.
void CMERIDOXDownloadDlg::OnOK() { EndDialogSafely(ResultOk); }
void CMERIDOXDownloadDlg::OnCancel() { EndDialogSafely(ResultCancel); }

void CMERIDOXDownloadDlg::SetStatus(const std::wstring& text) { m_window.SetText(IDC_STATUS, text); }

ConnectionChoices CMERIDOXDownloadDlg::Choices() {
  ConnectionChoices choices;
  choices.autoConnect = m_settings.Get(Setting::AutoConnect) != 0;
  choices.autoDownload = m_settings.Get(Setting::AutoDownload) != 0;
  choices.preferredPort = m_settings.Get(Setting::SelectedCOMPort);
  choices.portFixed = m_settings.Locks().port;
  return choices;
}

bool CMERIDOXDownloadDlg::StartDownloadWorker() {
  bool idle = false;
  if (!m_busy.compare_exchange_strong(idle, true)) return false;
  m_stopRequested = false;
  m_window.EnableControl(IDC_DOWNLOAD, false);
  std::lock_guard lock(m_workerMutex);
  m_workers.emplace_back([this] {
    DownloadThreadProc(this);
    // The last thing the thread does: the user-interface thread collects it.
    std::thread::id self = std::this_thread::get_id();
    m_window.Post([this, self] { OnWorkerExited(self); });
  });
  return true;
}

std::optional<DownloadOutcome> CMERIDOXDownloadDlg::LastOutcome() {
  std::lock_guard lock(m_outcomeMutex);
  return m_lastOutcome;
}

void CMERIDOXDownloadDlg::KeepOutcome(const DownloadOutcome& outcome) {
  std::lock_guard lock(m_outcomeMutex);
  m_lastOutcome = outcome;
}

void CMERIDOXDownloadDlg::JournalOutcome(const DownloadOutcome& outcome) {
  if (m_journal) m_journal->Record(outcome);
}

bool CMERIDOXDownloadDlg::WorkerAlive() {
  std::lock_guard lock(m_workerMutex);
  return !m_workers.empty();
}

void CMERIDOXDownloadDlg::OnWorkerExited(std::thread::id worker) {
  std::thread finished;
  bool endNow = false;
  {
    std::lock_guard lock(m_workerMutex);
    auto it = std::find_if(m_workers.begin(), m_workers.end(),
                           [&](const std::thread& t) { return t.get_id() == worker; });
    if (it != m_workers.end()) {
      finished = std::move(*it);
      m_workers.erase(it);
    }
    endNow = m_endPending && m_workers.empty();
  }
  if (finished.joinable()) finished.join();
  if (endNow) m_window.EndDialog(m_endResult);
}

void CMERIDOXDownloadDlg::EndDialogSafely(int result) {
  {
    std::lock_guard lock(m_workerMutex);
    if (!m_workers.empty()) {
      // A download runs: it is stopped (the target stays as it was, the device keeps its
      // records) and the dialog ends when the worker has gone.
      m_stopRequested = true;
      m_endPending = true;
      m_endResult = result;
      return;
    }
  }
  m_window.EndDialog(result);
}

std::vector<std::wstring> CMERIDOXDownloadDlg::ProgramsOwnFiles() {
  std::vector<std::wstring> files = m_settings.OwnFiles();
  if (m_journal) files.push_back(m_journal->Path());
  return files;
}

}  // namespace tolvarin
