// The application object: runs the main dialog modally; the program ends with it.
#pragma once

#include "app/MERIDOXDownloadDlg.h"

namespace tolvarin {

class CMERIDOXDownloadApp {
 public:
  explicit CMERIDOXDownloadApp(const DialogServices& services) : m_services(services) {}
  // Runs the dialog; always false, so that the program ends once the dialog has closed.
  bool InitInstance();

 private:
  DialogServices m_services;
};

}  // namespace tolvarin
