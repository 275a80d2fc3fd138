// The handlers that turn a control's state into a setting, the COM box from the port table, the
// "..." button, and the locks.
#include <string>
#include <vector>

#include "app/MERIDOXDownloadDlg.h"
#include "common/Text.h"

namespace tolvarin {

void CMERIDOXDownloadDlg::ApplyUiLocks() {
  const ControlLocks& locks = m_settings.Locks();
  // Unless disableUI is set, the locks change nothing, so controls that a caller has just enabled
  // (OnSaveModeChange, OnInitDialog) stay enabled.
  if (!locks.disableUI) return;
  m_window.EnableControl(IDC_SEARCHCONNECT, !locks.port);
  // A locked file name leaves its field read-only rather than disabled, while the "..." button is
  // disabled.
  m_window.SetReadOnly(IDC_FILENAME, locks.fileName);
  m_window.EnableControl(IDC_BROWSE, !locks.fileName);
  m_window.EnableControl(IDC_COMPORT, !locks.port);
  m_window.EnableControl(IDC_ADDDATETIME, !locks.dateTime);
  m_window.EnableControl(IDC_DELETEMEMORY, !locks.deleteData);
  m_window.EnableControl(IDC_SAVEMODE, !locks.exportMode);
  m_window.EnableControl(IDC_AUTOCONNECT, !locks.autoConnect);
  m_window.EnableControl(IDC_AUTODOWNLOAD, !locks.autoDownload);
  m_window.EnableControl(IDC_APPEND, !locks.append);
}

int CMERIDOXDownloadDlg::EnumerateSerialPorts() {
  std::vector<std::wstring> items;
  // If Refresh fails, the box keeps its old items and 0 is returned.
  if (!m_portTable.Refresh(m_portMap, items)) return 0;
  // Item by item from the front; stop should the box refuse to shrink, rather than spin.
  for (int count = m_window.ComboCount(IDC_COMPORT); count > 0;) {
    m_window.ComboDeleteItem(IDC_COMPORT, 0);
    int left = m_window.ComboCount(IDC_COMPORT);
    // If a delete does not shrink the box, the loop stops instead of spinning forever; the new
    // items are then appended after whatever is left.
    if (left >= count) break;
    count = left;
  }
  for (const std::wstring& item : items) m_window.ComboAppendItem(IDC_COMPORT, item);
  // The count comes from the port table, not from the number of items appended.
  return m_portTable.Count();
}

void CMERIDOXDownloadDlg::OnPortListFocus() { EnumerateSerialPorts(); }

void CMERIDOXDownloadDlg::OnBrowse() {
  std::wstring path;
  if (!m_window.SaveFileDialog(L"Text Dateien (*.txt)|*.txt||", path)) return;
  m_window.SetText(IDC_FILENAME, AddExtensionIfMissing(path, L".txt"));
}

void CMERIDOXDownloadDlg::OnSaveModeChange() {
  int selection = m_window.ComboGetSel(IDC_SAVEMODE);
  // Any other selection, such as -1 when nothing is selected, stores kSaveNotChosen and leaves the
  // controls and locks as they are.
  if (selection != 0 && selection != 1) {
    m_settings.Set(Setting::SaveAs, kSaveNotChosen);
    return;
  }
  m_settings.Set(Setting::SaveAs, selection == 0 ? kSaveToFile : kSaveToFileAndWorkbook);
  m_window.EnableControl(IDC_FILENAME, true);
  m_window.EnableControl(IDC_BROWSE, true);
  m_window.EnableControl(IDC_ADDDATETIME, true);
  // The three enables above come first, and the locks then disable whatever the site file locks.
  ApplyUiLocks();
}

void CMERIDOXDownloadDlg::OnAddDateTimeClicked() {
  m_settings.Set(Setting::AddDateTime, m_window.GetCheck(IDC_ADDDATETIME));
}
void CMERIDOXDownloadDlg::OnDeleteMemoryClicked() {
  m_settings.Set(Setting::DeleteMemory, m_window.GetCheck(IDC_DELETEMEMORY));
}
void CMERIDOXDownloadDlg::OnAutoConnectClicked() {
  m_settings.Set(Setting::AutoConnect, m_window.GetCheck(IDC_AUTOCONNECT));
}
void CMERIDOXDownloadDlg::OnAppendClicked() { m_settings.Set(Setting::AppendDataInFile, m_window.GetCheck(IDC_APPEND)); }

void CMERIDOXDownloadDlg::OnAutoDownloadClicked() {
  m_settings.Set(Setting::AutoDownload, m_window.GetCheck(IDC_AUTODOWNLOAD));
  // Turning automatic download on while connected starts a download at once; turning it off does
  // not stop one that is running.
  if (m_settings.Get(Setting::AutoDownload) == 1 && ConnectedPort() != 0) m_download.Start();
}

void CMERIDOXDownloadDlg::OnPortTextChange() {
  // The setting follows the box's text at each keystroke, as ParseNumber reads it.
  m_settings.Set(Setting::SelectedCOMPort, ParseNumber(m_window.GetText(IDC_COMPORT)));
}

}  // namespace tolvarin
