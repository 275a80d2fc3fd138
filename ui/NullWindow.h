// A window that is not there: every call does nothing and answers as an empty window would.
// Stand-ins that need only a few calls derive from it and override just those.
#pragma once

#include <functional>
#include <string>

#include "ui/Window.h"

namespace tolvarin {

class NullWindow : public IWindow {
 public:
  int RunModal(IDialogHandler&) override { return 0; }
  void EndDialog(int) override {}
  void ShowAboutBox(const std::wstring&) override {}
  bool AppendAboutMenuItem(unsigned, const std::wstring&) override { return false; }
  void SetIcons() override {}
  std::wstring LoadString(int) override { return {}; }
  void DefaultSysCommand(unsigned) override {}

  void EnableControl(int, bool) override {}
  bool IsControlEnabled(int) override { return true; }
  void SetReadOnly(int, bool) override {}
  std::wstring GetText(int) override { return {}; }
  void SetText(int, const std::wstring&) override {}
  int GetCheck(int) override { return 0; }
  void SetCheck(int, int) override {}
  int ComboCount(int) override { return 0; }
  void ComboDeleteItem(int, int) override {}
  void ComboAppendItem(int, const std::wstring&) override {}
  int ComboGetSel(int) override { return -1; }
  void ComboSetSel(int, int) override {}
  void SetProgressRange(int, int, int) override {}
  void SetProgressPos(int, int) override {}

  // A box that nobody answers ends as if closed: OK, or No to a question.
  int MessageBox(const std::wstring&, const std::wstring&, unsigned style, bool) override {
    return (style & 0x0F) == MsgYesNo ? ResultNo : ResultOk;
  }
  bool SaveFileDialog(const std::wstring&, std::wstring&) override { return false; }

  void SetTimer(int, unsigned) override {}
  void KillTimer(int) override {}
  // There is no user-interface thread to run it: the work is dropped.
  void Post(std::function<void()>) override {}
};

}  // namespace tolvarin
