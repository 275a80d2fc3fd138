// Connection management: connecting, searching, disconnecting and the two timers.
#include "app/MERIDOXDownloadDlg.h"

namespace tolvarin {

int CMERIDOXDownloadDlg::ConnectToPort(int) { return 0; }
int CMERIDOXDownloadDlg::SearchAndConnect() { return 0; }
void CMERIDOXDownloadDlg::OnConnect() {}
void CMERIDOXDownloadDlg::OnSearchAndConnect() {}
void CMERIDOXDownloadDlg::OnDisconnect() {}
void CMERIDOXDownloadDlg::OnStopDownload() {}
void CMERIDOXDownloadDlg::OnTimer(int) {}

}  // namespace tolvarin
