// The output file and its temporary companion.
#include "app/MERIDOXDownloadDlg.h"
#include "download/FileSystem.h"

namespace tolvarin {

DownloadRun::DownloadRun() = default;
DownloadRun::~DownloadRun() = default;

bool CMERIDOXDownloadDlg::ChooseOutputFile(DownloadRun&) { return false; }
bool CMERIDOXDownloadDlg::OpenTemporaryFile(DownloadRun&) { return false; }
void CMERIDOXDownloadDlg::WriteRecordLine(DownloadRun&) {}
void CMERIDOXDownloadDlg::FinishOutputFile(DownloadRun&) {}

}  // namespace tolvarin
