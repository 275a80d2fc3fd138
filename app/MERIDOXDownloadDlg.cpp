// Start-up, the message map, the system menu and the end of the main dialog.
#include "app/MERIDOXDownloadDlg.h"

#include "common/Text.h"

namespace tolvarin {

// Members are built in declaration order: m_settings, m_portTable, m_export, m_connection, then
// m_download. m_connection takes m_portTable, and m_download takes m_settings, m_connection and
// m_export, so each must stay declared before its user. Every service except automation and
// journal is dereferenced here and must be set.
CMERIDOXDownloadDlg::CMERIDOXDownloadDlg(const DialogServices& services)
    : m_window(*services.window),
      m_portMap(*services.ports),
      m_settings(*services.settings, *services.system),
      m_export(*services.window, *services.files, services.automation),
      m_connection(*this, *services.window, *services.device, *services.clock, *services.ports, m_portTable),
      m_download(DownloadParts{*services.window, *services.clock, *services.system, *services.files,
                               services.journal, m_settings, m_connection, m_export},
                 *this) {}

CMERIDOXDownloadDlg::~CMERIDOXDownloadDlg() = default;

// RunModal calls back into this object's IDialogHandler methods, starting with OnInitDialog.
int CMERIDOXDownloadDlg::DoModal() { return m_window.RunModal(*this); }

bool CMERIDOXDownloadDlg::OnInitDialog() {
  // About command at the end of the system menu, after a separator.
  std::wstring about = m_window.LoadString(IDS_ABOUTBOX);
  if (!about.empty()) m_window.AppendAboutMenuItem(IDM_ABOUTBOX, about);

  m_window.SetIcons();

  m_connection.Reset();
  m_portTable.ForgetSilabsPort();

  // The settings are loaded before the trace starts and before the ports are listed, so both can
  // use what the store and the site file say.
  LoadSettings();
  m_download.StartTrace();
  DetectExcel();
  EnumerateSerialPorts();

  // The preferred port counts only when discovery found it.
  const int preferredPort = m_settings.Get(Setting::SelectedCOMPort);
  // This relies on EnumerateSerialPorts having just filled the table. For example, a saved port 5
  // on a machine with only COM3 is reset to 0, and the box keeps its text.
  if (preferredPort != 0 && m_portTable.Contains(preferredPort)) {
    m_window.SetText(IDC_COMPORT, FormatStatus(L"%i", preferredPort));
  } else {
    m_settings.Set(Setting::SelectedCOMPort, 0);
  }

  // Any SaveAs other than kSaveToFile, including kSaveNotChosen, selects the second entry (file
  // and workbook).
  m_window.ComboSetSel(IDC_SAVEMODE, m_settings.Get(Setting::SaveAs) == kSaveToFile ? 0 : 1);

  m_window.EnableControl(IDC_FILENAME, true);
  m_window.EnableControl(IDC_BROWSE, true);
  m_window.EnableControl(IDC_ADDDATETIME, true);

  m_window.SetCheck(IDC_ADDDATETIME, m_settings.Get(Setting::AddDateTime) == 1 ? 1 : 0);
  m_window.SetCheck(IDC_DELETEMEMORY, m_settings.Get(Setting::DeleteMemory) == 1 ? 1 : 0);
  m_window.SetCheck(IDC_AUTODOWNLOAD, m_settings.Get(Setting::AutoDownload) == 1 ? 1 : 0);
  m_window.SetCheck(IDC_APPEND, m_settings.Get(Setting::AppendDataInFile) == 1 ? 1 : 0);

  // Download and stop start disabled, before any connection exists.
  m_window.EnableControl(IDC_STOPDOWNLOAD, false);
  m_window.EnableControl(IDC_DOWNLOAD, false);

  SetStatus(m_window.LoadString(IDS_STATUS_START));

  // The locks are applied after the enables above, so locked controls end up disabled.
  ApplyUiLocks();

  // AutoConnect starts a connection only when it is exactly 1, although Choices counts any
  // non-zero value as on.
  if (m_settings.Get(Setting::AutoConnect) == 1) {
    m_window.SetCheck(IDC_AUTOCONNECT, 1);
    m_connection.ConnectAtStartUp();
  } else {
    m_window.SetCheck(IDC_AUTOCONNECT, 0);
  }

  m_window.SetText(IDC_FILENAME, m_settings.FileName());
  return true;
}

void CMERIDOXDownloadDlg::LoadSettings() {
  m_settings.LoadSettings();
  // The warning is shown, but loading does not stop; the settings stay as LoadSettings left them.
  if (const std::optional<std::wstring>& trouble = m_settings.SiteFileTrouble())
    m_window.MessageBox(*trouble, L"Tolvarin", MsgOk | MsgIconWarning, true);
}

bool CMERIDOXDownloadDlg::DetectExcel() { return m_export.DetectExcel(); }

void CMERIDOXDownloadDlg::SaveSettings() {
  // The port and the file name are saved from the controls' text, not from the values held in the
  // settings.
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
  // The search is linear and the first match wins. Each id and notification pair appears only
  // once, so entry order does not change the result. Unlisted pairs are ignored.
  for (const Entry& entry : kMap) {
    if (entry.id == controlId && entry.notification == notification) {
      if (entry.handler) (this->*entry.handler)();
      return;
    }
  }
}

void CMERIDOXDownloadDlg::OnSysCommand(unsigned command) {
  // The low four bits of a system-menu command are masked off before it is compared.
  if ((command & 0xFFF0) == IDM_ABOUTBOX) {
    std::wstring note;
    const std::wstring trace = m_download.TraceDestination();
    // The destination "stderr" is shown under its German name rather than as a file path.
    if (!trace.empty()) note = L"Ablaufprotokoll: " + (trace == L"stderr" ? L"Standardfehlerausgabe" : trace);
    m_window.ShowAboutBox(note);
  } else if ((command & 0xFFF0) == SysCommandClose) {
    // Only closing through the system menu saves the settings; OnOK and OnCancel end without
    // saving.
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
  // Any non-zero value counts as on here.
  choices.autoConnect = m_settings.Get(Setting::AutoConnect) != 0;
  choices.autoDownload = m_settings.Get(Setting::AutoDownload) != 0;
  choices.preferredPort = m_settings.Get(Setting::SelectedCOMPort);
  choices.portFixed = m_settings.Locks().port;
  return choices;
}

void CMERIDOXDownloadDlg::EndDialogSafely(int result) {
  // A running download is stopped (the target stays as it was, the device keeps its records) and
  // the dialog ends when the worker has gone.
  m_download.EndWhenIdle([this, result] { m_window.EndDialog(result); });
}

}  // namespace tolvarin
