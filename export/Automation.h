// Late-bound automation of a spreadsheet program: objects whose members are looked up by name
// and invoked with variant arguments. Windows: COM and the installed Excel (Automation_win32.cpp).
// Linux: our own automation server backed by LibreOffice (Automation_posix.cpp).
#pragma once

#include <memory>

namespace tolvarin {

class IAutomationHost {
 public:
  virtual ~IAutomationHost() = default;
  // The spreadsheet program is installed.
  virtual bool DetectExcel() = 0;
};

std::unique_ptr<IAutomationHost> CreatePlatformAutomation();

}  // namespace tolvarin
