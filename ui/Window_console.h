// The window layer without a screen: the controls are state in memory, RunModal is an event loop
// of posted work and timers, and what a user would read goes out as lines of UTF-8 text: every
// status text as it changes and every message box. Nobody is there to answer, so each question
// gets the answer that loses nothing, and the line says which. Portable: the station mode of the
// program runs the dialog on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ui/DialogControls.h"
#include "ui/Window.h"

namespace tolvarin {

class ConsoleWindow final : public IWindow {
 public:
  // Receives each line, UTF-8 without its line end, in the order the texts appeared.
  using LineOutput = std::function<void(const std::string& line)>;

  // Every question the program asks is whether a file may be overwritten: the answer is No, so
  // that nothing is lost, unless overwrite is set.
  ConsoleWindow(LineOutput output, bool overwrite);

  // Runs on the loop's thread after the dialog's initialisation and after each event the loop
  // handled (posted work or a timer tick): whoever drives the dialog looks at it there.
  void SetAfterEachEvent(std::function<void()> step) { m_afterEachEvent = std::move(step); }
  // A timer of the dialog is armed.
  bool TimerArmed(int timerId);

  int RunModal(IDialogHandler& handler) override;
  void EndDialog(int result) override;
  void ShowAboutBox(const std::wstring&) override {}
  bool AppendAboutMenuItem(unsigned, const std::wstring&) override { return false; }
  void SetIcons() override {}
  std::wstring LoadString(int id) override { return LoadStringResource(id); }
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

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
  };

  // What the loop has to do: work posted by the dialog, or a call from another thread, which
  // the loop carries out for the caller as the user-interface thread would (done is set then).
  struct Entry {
    std::function<void()> work;
    bool* done = nullptr;  // a caller waits for it: run under m_mutex
  };

  // Runs change with m_mutex held: on the loop's thread (and when no loop runs) at once, from any
  // other thread by the loop while the caller waits. The dialog relies on that order: a worker's
  // change waits for whatever the user-interface thread is busy with.
  template <class Change>
  auto OnLoop(Change&& change) -> decltype(change());

  // Writes a line; the caller holds m_mutex, so that lines keep the order of their texts.
  void Print(const std::wstring& text);

  LineOutput m_output;
  const bool m_overwrite;
  std::function<void()> m_afterEachEvent;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_carriedOut;
  DialogControls m_controls;
  std::deque<Entry> m_posted;
  std::thread::id m_loopThread;
  std::map<int, Timer> m_timers;
  bool m_running = false;
  bool m_ended = false;
  int m_result = 0;
};

}  // namespace tolvarin
