// Spreadsheet detection and the workbook export.
#include "app/MERIDOXDownloadDlg.h"
#include "export/Automation.h"

namespace tolvarin {

bool CMERIDOXDownloadDlg::DetectExcel() { m_excelInstalled = false; return false; }
void CMERIDOXDownloadDlg::PrepareWorkbookTarget(DownloadRun&) {}
void CMERIDOXDownloadDlg::ExportToWorkbook(DownloadRun&) {}

}  // namespace tolvarin
