/*
 * Implements the scripted window. Each IWindow call updates the control states or a record list
 * under one recursive mutex, and the test-side methods (Click, Type, Select, RunPosted) drive the
 * dialog's handler as a user would. RunModal only remembers the handler and runs its
 * initialisation; later notifications reach that handler through Notify. Callbacks and handler
 * calls run outside the lock, so other threads can use the window while they run.
 */
#include "tests/fakes/FakeWindow.h"

#include "res/resource.h"
#include "tests/fakes/CallLog.h"

namespace tolvarin::test {

FakeWindow::FakeWindow(CallLog* callLog) : m_callLog(callLog) {}

// Returns m_endResult, which stays 0 unless EndDialog ran before or during OnInitDialog.
int FakeWindow::RunModal(IDialogHandler& handler) {
  {
    std::lock_guard lock(m_mutex);
    m_handler = &handler;
  }
  // Run without the lock so a worker thread started here can call the window meanwhile.
  handler.OnInitDialog();
  std::lock_guard lock(m_mutex);
  return m_endResult;
}

void FakeWindow::EndDialog(int result) {
  std::lock_guard lock(m_mutex);
  m_ended = true;
  m_endResult = result;
}

void FakeWindow::ShowAboutBox(const std::wstring& note) {
  std::lock_guard lock(m_mutex);
  ++m_aboutBoxes;
  m_aboutNote = note;
}

bool FakeWindow::AppendAboutMenuItem(unsigned commandId, const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_aboutItems.emplace_back(commandId, text);
  return true;
}

std::wstring FakeWindow::LoadString(int id) { return LoadStringResource(id); }

void FakeWindow::DefaultSysCommand(unsigned command) {
  // Only the close command has an effect, ending the dialog with ResultCancel; every other command
  // is ignored.
  if (command == SysCommandClose) EndDialog(ResultCancel);
}

void FakeWindow::EnableControl(int id, bool enable) {
  {
    std::lock_guard lock(m_mutex);
    m_controls[id].enabled = enable;
  }
  if (onEnable) onEnable(id, enable);
}

bool FakeWindow::IsControlEnabled(int id) { return Control(id).enabled; }

void FakeWindow::SetReadOnly(int id, bool readOnly) {
  std::lock_guard lock(m_mutex);
  m_controls[id].readOnly = readOnly;
}

std::wstring FakeWindow::GetText(int id) { return Control(id).text; }

void FakeWindow::SetText(int id, const std::wstring& text) {
  {
    std::lock_guard lock(m_mutex);
    m_controls[id].text = text;
    // Only the status control is recorded. The history and the call log are written inside the
    // lock, so the log keeps the order in which texts were set across threads; onStatus runs after
    // the lock is released.
    if (id != IDC_STATUS) return;
    m_statusHistory.push_back(text);
    if (m_callLog) m_callLog->Add({CallLogEntry::Status, {}, text});
  }
  if (onStatus) onStatus(text);
}

int FakeWindow::GetCheck(int id) { return Control(id).check; }

void FakeWindow::SetCheck(int id, int state) {
  std::lock_guard lock(m_mutex);
  m_controls[id].check = state;
}

int FakeWindow::ComboCount(int id) { return static_cast<int>(Control(id).items.size()); }

void FakeWindow::ComboDeleteItem(int id, int index) {
  std::lock_guard lock(m_mutex);
  m_controls.DeleteItem(id, index);
}

void FakeWindow::ComboAppendItem(int id, const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_controls[id].items.push_back(text);
}

int FakeWindow::ComboGetSel(int id) { return Control(id).selection; }

void FakeWindow::ComboSetSel(int id, int index) {
  std::lock_guard lock(m_mutex);
  m_controls.Select(id, index);
}

void FakeWindow::SetProgressRange(int id, int lower, int upper) {
  std::lock_guard lock(m_mutex);
  m_controls[id].rangeLower = lower;
  m_controls[id].rangeUpper = upper;
}

void FakeWindow::SetProgressPos(int id, int pos) {
  std::lock_guard lock(m_mutex);
  m_controls[id].position = pos;
}

int FakeWindow::MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style,
                           bool ownedByMainWindow) {
  // What happens while the box is open (another program at work meanwhile), outside the lock.
  if (whileBoxIsOpen) whileBoxIsOpen(text);
  std::lock_guard lock(m_mutex);
  // Recorded only after whileBoxIsOpen has run, so anything that callback adds to the call log
  // comes before this box.
  m_boxes.push_back({text, caption, style, ownedByMainWindow});
  if (m_callLog) m_callLog->Add({CallLogEntry::Box, {}, text});
  if (!m_boxAnswers.empty()) {
    int answer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
    return answer;
  }
  // The low four bits of the style select the buttons: MsgYesNo | MsgIconQuestion masks to
  // MsgYesNo and gets ResultYes; any other button set gets ResultOk.
  return (style & 0xF) == MsgYesNo ? ResultYes : ResultOk;
}

bool FakeWindow::SaveFileDialog(const std::wstring& filter, std::wstring& path) {
  std::lock_guard lock(m_mutex);
  // The filter is recorded even when the dialog is cancelled. On cancel (an empty queue or
  // nullopt) path is left untouched.
  m_saveFilters.push_back(filter);
  if (m_saveAnswers.empty()) return false;
  std::optional<std::wstring> answer = m_saveAnswers.front();
  m_saveAnswers.pop_front();
  if (!answer) return false;
  path = *answer;
  return true;
}

void FakeWindow::SetTimer(int timerId, unsigned milliseconds) {
  std::lock_guard lock(m_mutex);
  m_timers[timerId] = milliseconds;
}

void FakeWindow::KillTimer(int timerId) {
  std::lock_guard lock(m_mutex);
  m_timers.erase(timerId);
}

void FakeWindow::Post(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  m_posted.push_back(std::move(work));
}

void FakeWindow::Click(int id) {
  {
    std::lock_guard lock(m_mutex);
    ControlState& c = m_controls[id];
    // Only these check boxes flip their state; any other id just sends the click notification.
    if (id == IDC_ADDDATETIME || id == IDC_DELETEMEMORY || id == IDC_AUTOCONNECT ||
        id == IDC_AUTODOWNLOAD || id == IDC_APPEND)
      c.check = c.check ? 0 : 1;
  }
  Notify(id, NotifyClicked);
}

void FakeWindow::Type(int id, const std::wstring& text) {
  {
    std::lock_guard lock(m_mutex);
    m_controls[id].text = text;
  }
  // Only IDC_COMPORT gets NotifyEditChange; any other id gets NotifyEditChanged.
  Notify(id, id == IDC_COMPORT ? NotifyEditChange : NotifyEditChanged);
}

void FakeWindow::Select(int id, int index) {
  ComboSetSel(id, index);
  Notify(id, NotifySelChange);
}

void FakeWindow::Notify(int id, int notification) {
  IDialogHandler* handler;
  {
    std::lock_guard lock(m_mutex);
    // The handler is copied under the lock and called outside it. Before RunModal it is null, and
    // notifications are dropped.
    handler = m_handler;
  }
  if (handler) handler->OnCommand(id, notification);
}

void FakeWindow::RunPosted() {
  // Takes one item at a time and releases the lock before running it, so work can Post more. Those
  // items, and any posted from another thread meanwhile, run in this same loop until the queue is
  // empty.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(m_mutex);
      if (m_posted.empty()) return;
      work = std::move(m_posted.front());
      m_posted.pop_front();
    }
    work();
  }
}

void FakeWindow::QueueBoxAnswer(int answer) {
  std::lock_guard lock(m_mutex);
  m_boxAnswers.push_back(answer);
}

void FakeWindow::QueueSaveDialogAnswer(std::optional<std::wstring> path) {
  std::lock_guard lock(m_mutex);
  m_saveAnswers.push_back(std::move(path));
}

ControlState FakeWindow::Control(int id) {
  std::lock_guard lock(m_mutex);
  // Returns a copy, so the test holds a snapshot that later changes do not alter.
  return m_controls[id];
}

std::vector<std::wstring> FakeWindow::StatusHistory() {
  std::lock_guard lock(m_mutex);
  return m_statusHistory;
}

std::vector<MessageBoxCall> FakeWindow::MessageBoxes() {
  std::lock_guard lock(m_mutex);
  return m_boxes;
}

std::vector<std::wstring> FakeWindow::SaveDialogFilters() {
  std::lock_guard lock(m_mutex);
  return m_saveFilters;
}

bool FakeWindow::TimerActive(int timerId) {
  std::lock_guard lock(m_mutex);
  return m_timers.count(timerId) != 0;
}

std::map<int, unsigned> FakeWindow::Timers() {
  std::lock_guard lock(m_mutex);
  return m_timers;
}

bool FakeWindow::Ended(int* result) {
  std::lock_guard lock(m_mutex);
  // The result is written even when the dialog has not ended; it is then 0 unless EndDialog set
  // it.
  if (result) *result = m_endResult;
  return m_ended;
}

std::vector<std::pair<unsigned, std::wstring>> FakeWindow::AboutMenuItems() {
  std::lock_guard lock(m_mutex);
  return m_aboutItems;
}

}  // namespace tolvarin::test
