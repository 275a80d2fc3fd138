// The Qt 6 Widgets backend of the window layer (Linux). Dialogs 102 and 100 are built from the
// tables in res/ (main_dialog.def, about_dialog.def, dialogs.def), the same tables the Win32
// resource script compiles, with their dialog units converted through the dialog font.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/DialogTemplate.h"
#include "ui/Window.h"
#include "ui/WindowsLook_qt.h"

class QEventLoop;
class QObject;
class QPoint;
class QTimer;
class QWidget;

namespace tolvarin {

// "Text Dateien (*.txt)|*.txt||" (description|patterns pairs) in Qt's form "Text Dateien (*.txt)";
// several pairs are joined with ";;".
std::wstring ToQtFileFilter(const std::wstring& filter);

class QtWindow final : public IWindow {
 public:
  QtWindow();  // on the thread of the QApplication, which must exist
  ~QtWindow() override;
  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  int RunModal(IDialogHandler& handler) override;
  void EndDialog(int result) override;
  void ShowAboutBox(const std::wstring& note) override;
  bool AppendAboutMenuItem(unsigned commandId, const std::wstring& text) override;
  void SetIcons() override;
  std::wstring LoadString(int id) override;
  void DefaultSysCommand(unsigned command) override;

  void EnableControl(int id, bool enable) override;
  bool IsControlEnabled(int id) override;
  void SetReadOnly(int id, bool readOnly) override;
  std::wstring GetText(int id) override;
  void SetText(int id, const std::wstring& text) override;
  int GetCheck(int id) override;
  void SetCheck(int id, int state) override;
  int ComboCount(int id) override;
  void ComboDeleteItem(int id, int index) override;
  void ComboAppendItem(int id, const std::wstring& text) override;
  int ComboGetSel(int id) override;
  void ComboSetSel(int id, int index) override;
  void SetProgressRange(int id, int lower, int upper) override;
  void SetProgressPos(int id, int pos) override;

  int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style,
                 bool ownedByMainWindow) override;
  bool SaveFileDialog(const std::wstring& filter, std::wstring& path) override;

  void SetTimer(int timerId, unsigned milliseconds) override;
  void KillTimer(int timerId) override;
  void Post(std::function<void()> work) override;

  // ---- For tests (user-interface thread only) ----
  // The main dialog while RunModal runs, else null.
  QDialog* Dialog() const;
  // The control with this id, or null (unknown ids, static controls without an id).
  QWidget* Widget(int id) const;
  // Every control of dialog 102 in template order, static ones included.
  const std::vector<QWidget*>& Controls() const { return m_controls; }
  DialogUnits Units() const { return m_units; }
  // When set, message boxes and the save dialog are answered by these instead of a person.
  // They run on the user-interface thread, like the boxes they replace.
  using MessageBoxAnswer = std::function<int(const std::wstring& text, const std::wstring& caption,
                                             unsigned style, bool owned)>;
  using SaveDialogAnswer = std::function<std::optional<std::wstring>(const std::wstring& qtFilter)>;
  void SetMessageBoxAnswer(MessageBoxAnswer answer) { m_messageBoxAnswer = std::move(answer); }
  void SetSaveDialogAnswer(SaveDialogAnswer answer) { m_saveDialogAnswer = std::move(answer); }

 private:
  // Runs work on the user-interface thread; from another thread the caller waits for it.
  template <class Work>
  auto OnUiThread(Work&& work) -> decltype(work());
  template <class Control>
  Control* Find(int id) const;
  // Runs change on a control on the user-interface thread. Called there directly, the control
  // is painted at once: the caller may be a handler that blocks the event loop for a while.
  template <class Control, class Change>
  void ChangeControl(int id, Change&& change);

  void BuildMainDialog();
  void Notify(int id, int notification);
  void ShowContextMenu(const QPoint& where);
  void RequestAbout();
  void StopTimers();

  std::unique_ptr<QObject> m_context;  // lives on the user-interface thread; target of the calls
  std::unique_ptr<QDialog> m_dialog;
  std::vector<QWidget*> m_controls;
  std::map<int, QWidget*> m_byId;
  std::map<int, QTimer*> m_timers;
  DialogUnits m_units;
  IDialogHandler* m_handler = nullptr;
  QEventLoop* m_loop = nullptr;
  bool m_ended = false;
  std::atomic<unsigned> m_session{0};  // counts ended dialogs; posted work belongs to one
  int m_result = 0;
  unsigned m_aboutCommand = 0;
  std::wstring m_aboutText;
  MessageBoxAnswer m_messageBoxAnswer;
  SaveDialogAnswer m_saveDialogAnswer;
};

}  // namespace tolvarin
