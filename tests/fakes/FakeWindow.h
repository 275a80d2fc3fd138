// A window that records what the dialog does to its controls and answers its questions from a
// script. Thread-safe: the download worker calls it from its own thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/DialogControls.h"
#include "ui/Window.h"

namespace tolvarin::test {

class CallLog;

using tolvarin::ControlState;

struct MessageBoxCall {
  std::wstring text;
  std::wstring caption;
  unsigned style = 0;
  bool owned = false;
};

class FakeWindow final : public IWindow {
 public:
  // Controls as dialog 102 creates them. Status texts and message boxes are also added to the
  // call log, when one is given.
  explicit FakeWindow(CallLog* callLog = nullptr);

  // IWindow
  int RunModal(IDialogHandler& handler) override;  // runs OnInitDialog and returns at once
  void EndDialog(int result) override;
  void ShowAboutBox(const std::wstring& note) override;
  bool AppendAboutMenuItem(unsigned commandId, const std::wstring& text) override;
  void SetIcons() override {}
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

  // ---- What a user does (on the calling thread, which plays the user-interface thread) ----
  void Click(int id);                               // toggles a check box, then BN_CLICKED
  void Type(int id, const std::wstring& text);      // edit text of the COM box, then CBN_EDITCHANGE
  void Select(int id, int index);                   // list selection, then CBN_SELCHANGE
  void Notify(int id, int notification);
  // Runs the work posted so far (and what it posts in turn).
  void RunPosted();

  // ---- Scripted answers ----
  // Runs while a message box is open, before it is answered (set it before the dialog runs).
  std::function<void(const std::wstring& text)> whileBoxIsOpen;
  // Runs after each status text is shown, outside the window's lock, on the thread that showed
  // it: where a test acts once a given status has appeared (set it before the dialog runs).
  std::function<void(const std::wstring& text)> onStatus;
  // Called on the caller's thread after a control was enabled or disabled.
  std::function<void(int id, bool enable)> onEnable;
  // Answers for the next message boxes; when empty: OK for OK boxes, Yes for Yes/No boxes.
  void QueueBoxAnswer(int answer);
  // Answers for the next save dialogs; nullopt (or an empty queue) cancels.
  void QueueSaveDialogAnswer(std::optional<std::wstring> path);

  // ---- What happened ----
  ControlState Control(int id);
  bool Enabled(int id) { return Control(id).enabled; }
  std::wstring Text(int id) { return Control(id).text; }
  std::vector<std::wstring> StatusHistory();
  std::vector<MessageBoxCall> MessageBoxes();
  std::vector<std::wstring> SaveDialogFilters();
  bool TimerActive(int timerId);
  std::map<int, unsigned> Timers();
  int aboutBoxes() const { return m_aboutBoxes; }
  std::wstring AboutNote() {
    std::lock_guard lock(m_mutex);
    return m_aboutNote;
  }
  bool Ended(int* result = nullptr);
  std::vector<std::pair<unsigned, std::wstring>> AboutMenuItems();

 private:
  CallLog* m_callLog;
  std::recursive_mutex m_mutex;
  IDialogHandler* m_handler = nullptr;
  DialogControls m_controls;
  std::vector<std::wstring> m_statusHistory;
  std::vector<MessageBoxCall> m_boxes;
  std::deque<int> m_boxAnswers;
  std::deque<std::optional<std::wstring>> m_saveAnswers;
  std::vector<std::wstring> m_saveFilters;
  std::map<int, unsigned> m_timers;
  std::deque<std::function<void()>> m_posted;
  std::vector<std::pair<unsigned, std::wstring>> m_aboutItems;
  int m_aboutBoxes = 0;
  std::wstring m_aboutNote;
  bool m_ended = false;
  int m_endResult = 0;
};

}  // namespace tolvarin::test
