#include "app/MERIDOXDownloadApp.h"

namespace tolvarin {

bool CMERIDOXDownloadApp::InitInstance() {
  CMERIDOXDownloadDlg dlg(m_services);
  dlg.DoModal();  // the result is not examined
  return false;
}

}  // namespace tolvarin
