// The download worker.
#include "app/MERIDOXDownloadDlg.h"

namespace tolvarin {

void CMERIDOXDownloadDlg::OnDownload() {}
unsigned CMERIDOXDownloadDlg::DownloadThreadProc(CMERIDOXDownloadDlg*) { return 0; }

}  // namespace tolvarin
