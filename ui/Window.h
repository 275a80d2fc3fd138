// The window layer: everything the dialog code needs from a window system, addressed by the
// control ids of res/resource.h. One backend per platform (Window_win32.cpp, Window_qt.cpp);
// tests use a recording fake, and stand-ins that need a few calls derive from NullWindow.h.
// The portable core talks to windows only through this interface.
#pragma once

#include <functional>
#include <string>

namespace tolvarin {

// Notification codes delivered with IDialogHandler::OnCommand. The values are the Win32 ones,
// so the Win32 backend passes them through unchanged; the Qt backend maps its signals to them.
enum Notification : int {
  NotifyClicked = 0,       // BN_CLICKED
  NotifySelChange = 1,     // CBN_SELCHANGE
  NotifySetFocus = 3,      // CBN_SETFOCUS
  NotifyEditChange = 5,    // CBN_EDITCHANGE
  NotifyDropDown = 7,      // CBN_DROPDOWN
  NotifyEditChanged = 0x0300,  // EN_CHANGE
};

// Message-box styles and results, with the Win32 values.
enum MessageStyle : unsigned {
  MsgOk = 0x0,
  MsgYesNo = 0x4,
  MsgIconError = 0x10,
  MsgIconQuestion = 0x20,
  MsgIconWarning = 0x30,
  MsgIconInformation = 0x40,
  MsgSetForeground = 0x10000,
};
enum DialogResult : int { ResultOk = 1, ResultCancel = 2, ResultYes = 6, ResultNo = 7 };

// System-menu commands.
enum SysCommand : unsigned { SysCommandClose = 0xF060 };

// What the window system calls on the dialog. Every call arrives on the user-interface thread.
class IDialogHandler {
 public:
  virtual ~IDialogHandler() = default;
  virtual bool OnInitDialog() = 0;
  virtual void OnCommand(int controlId, int notification) = 0;
  virtual void OnSysCommand(unsigned command) = 0;
  virtual void OnTimer(int timerId) = 0;
  virtual void OnOK() = 0;      // Enter while no push button has the focus
  virtual void OnCancel() = 0;  // Escape
};

class IWindow {
 public:
  virtual ~IWindow() = default;

  // Creates dialog 102 for the handler, runs it modally and returns the code given to EndDialog.
  virtual int RunModal(IDialogHandler& handler) = 0;
  virtual void EndDialog(int result) = 0;
  // Runs dialog 100 modally; note, when not empty, stands in its line under the version.
  virtual void ShowAboutBox(const std::wstring& note) = 0;
  // Adds the About command: a separator and the item at the end of the system menu on Windows,
  // a context-menu entry and F1 on Linux. False when the window has no such menu.
  virtual bool AppendAboutMenuItem(unsigned commandId, const std::wstring& text) = 0;
  // Sets the program icon (resource 131) as the window's big and small icon.
  virtual void SetIcons() = 0;
  virtual std::wstring LoadString(int id) = 0;
  // The window system's default handling of a system-menu command (SC_CLOSE closes the dialog).
  virtual void DefaultSysCommand(unsigned command) = 0;

  // Controls. Callable from any thread: a call from another thread is carried out on the
  // user-interface thread while the caller waits, as a window message sent to the control would.
  // While a handler blocks the user-interface thread, a text set there is painted at once.
  virtual void EnableControl(int id, bool enable) = 0;
  virtual bool IsControlEnabled(int id) = 0;
  virtual void SetReadOnly(int id, bool readOnly) = 0;
  virtual std::wstring GetText(int id) = 0;
  virtual void SetText(int id, const std::wstring& text) = 0;
  virtual int GetCheck(int id) = 0;  // 0 unticked, 1 ticked
  virtual void SetCheck(int id, int state) = 0;
  virtual int ComboCount(int id) = 0;
  virtual void ComboDeleteItem(int id, int index) = 0;
  virtual void ComboAppendItem(int id, const std::wstring& text) = 0;  // inserted at the end, never sorted
  virtual int ComboGetSel(int id) = 0;                                  // -1 when nothing is selected
  virtual void ComboSetSel(int id, int index) = 0;
  virtual void SetProgressRange(int id, int lower, int upper) = 0;  // full 32-bit range
  virtual void SetProgressPos(int id, int pos) = 0;

  // A message box; owned boxes are modal to the main window, unowned ones stand alone.
  // Returns a DialogResult. Callable from any thread.
  virtual int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style,
                         bool ownedByMainWindow) = 0;
  // The save-as dialog, owned by the main window, with a filter such as
  // L"Text Dateien (*.txt)|*.txt||", no preset name, no default extension and no overwrite
  // question. True and the chosen full path (at most 259 characters) when the user confirms.
  virtual bool SaveFileDialog(const std::wstring& filter, std::wstring& path) = 0;

  // Window timers; IDialogHandler::OnTimer receives their ticks.
  virtual void SetTimer(int timerId, unsigned milliseconds) = 0;
  virtual void KillTimer(int timerId) = 0;

  // Queues work for the user-interface thread and returns at once.
  virtual void Post(std::function<void()> work) = 0;
};

}  // namespace tolvarin
