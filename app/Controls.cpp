// The handlers that turn a control's state into a setting, the "..." button, and the locks.
#include "app/MERIDOXDownloadDlg.h"
#include "common/Text.h"

namespace tolvarin {

void CMERIDOXDownloadDlg::ApplyUiLocks() {
  if (!m_disableUI) return;
  m_window.EnableControl(IDC_SEARCHCONNECT, !m_lockPort);
  m_window.SetReadOnly(IDC_FILENAME, m_lockFileName);
  m_window.EnableControl(IDC_BROWSE, !m_lockFileName);
  m_window.EnableControl(IDC_COMPORT, !m_lockPort);
  m_window.EnableControl(IDC_ADDDATETIME, !m_lockDateTime);
  m_window.EnableControl(IDC_DELETEMEMORY, !m_lockDeleteData);
  m_window.EnableControl(IDC_SAVEMODE, !m_lockExport);
  m_window.EnableControl(IDC_AUTOCONNECT, !m_lockAutoConnect);
  m_window.EnableControl(IDC_AUTODOWNLOAD, !m_lockAutoDownload);
  m_window.EnableControl(IDC_APPEND, !m_lockAppend);
}

void CMERIDOXDownloadDlg::OnBrowse() {
  std::wstring path;
  if (!m_window.SaveFileDialog(L"Text Dateien (*.txt)|*.txt||", path)) return;
  m_window.SetText(IDC_FILENAME, AddExtensionIfMissing(path, L".txt"));
}

void CMERIDOXDownloadDlg::OnSaveModeChange() {
  int selection = m_window.ComboGetSel(IDC_SAVEMODE);
  if (selection != 0 && selection != 1) {
    m_saveAs = 0;
    return;
  }
  m_saveAs = selection == 0 ? 1 : 2;
  m_window.EnableControl(IDC_FILENAME, true);
  m_window.EnableControl(IDC_BROWSE, true);
  m_window.EnableControl(IDC_ADDDATETIME, true);
  ApplyUiLocks();
}

void CMERIDOXDownloadDlg::OnAddDateTimeClicked() { m_addDateTime = m_window.GetCheck(IDC_ADDDATETIME); }
void CMERIDOXDownloadDlg::OnDeleteMemoryClicked() { m_deleteMemory = m_window.GetCheck(IDC_DELETEMEMORY); }
void CMERIDOXDownloadDlg::OnAutoConnectClicked() { m_autoConnect = m_window.GetCheck(IDC_AUTOCONNECT); }
void CMERIDOXDownloadDlg::OnAppendClicked() { m_appendDataInFile = m_window.GetCheck(IDC_APPEND); }

void CMERIDOXDownloadDlg::OnAutoDownloadClicked() {
  m_autoDownload = m_window.GetCheck(IDC_AUTODOWNLOAD);
  if (m_autoDownload == 1 && m_connectedPort != 0) StartDownloadWorker();
}

void CMERIDOXDownloadDlg::OnPortTextChange() {
  m_selectedCOMPort = ParseNumber(m_window.GetText(IDC_COMPORT));
}

}  // namespace tolvarin
