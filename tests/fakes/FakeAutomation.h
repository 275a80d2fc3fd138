// An automation host for tests: reports whether a spreadsheet program is installed.
#pragma once

#include "export/Automation.h"

namespace tolvarin::test {

class FakeAutomationHost final : public IAutomationHost {
 public:
  bool installed = false;
  bool DetectExcel() override { return installed; }
};

}  // namespace tolvarin::test
