/*
 * Runs dialog 102 without a screen: the controls are a DialogControls, status changes and message
 * boxes are printed as UTF-8 lines, and RunModal is a loop on the calling thread that runs posted
 * work and timer ticks. Each control call goes through OnLoop, which applies it at once on the
 * loop thread or while no loop runs, and otherwise queues it and blocks until the loop has carried
 * it out. m_mutex guards controls, queue and timers; m_wake wakes the loop, m_carriedOut releases
 * waiting callers.
 */
#include "ui/Window_console.h"

#include <type_traits>

#include "common/Text.h"
#include "common/Utf8.h"
#include "res/resource.h"

namespace tolvarin {

ConsoleWindow::ConsoleWindow(LineOutput output, bool overwrite)
    : m_output(std::move(output)), m_overwrite(overwrite) {}

template <class Change>
auto ConsoleWindow::OnLoop(Change&& change) -> decltype(change()) {
  using Result = decltype(change());
  std::unique_lock lock(m_mutex);
  // Here the change runs at once under the lock; a change made before RunModal is lost when
  // RunModal resets the controls.
  if (!m_running || std::this_thread::get_id() == m_loopThread) return change();
  bool done = false;
  if constexpr (std::is_void_v<Result>) {
    // A non-null done marks the entry as a waiting call; capturing the caller's locals by
    // reference holds because the caller stays blocked until the loop sets done.
    m_posted.push_back(Entry{[&] { change(); }, &done});
    m_wake.notify_all();
    m_carriedOut.wait(lock, [&] { return done; });
  } else {
    Result result{};
    m_posted.push_back(Entry{[&] { result = change(); }, &done});
    m_wake.notify_all();
    m_carriedOut.wait(lock, [&] { return done; });
    return result;
  }
}

void ConsoleWindow::Print(const std::wstring& text) {
  if (m_output) m_output(WideToUtf8(text));
}

int ConsoleWindow::RunModal(IDialogHandler& handler) {
  {
    std::lock_guard lock(m_mutex);
    // Each run starts from the template state, dropping controls, queued entries and timers left
    // from an earlier run or set before the loop.
    m_controls = DialogControls();
    m_posted.clear();
    m_timers.clear();
    m_loopThread = std::this_thread::get_id();
    m_running = true;
    m_ended = false;
    m_result = 0;
  }
  handler.OnInitDialog();
  if (m_afterEachEvent) m_afterEachEvent();

  for (;;) {
    std::function<void()> work;
    int tick = 0;
    {
      std::unique_lock lock(m_mutex);
      for (;;) {
        // A waiting call at the front runs under the lock before anything else; a posted entry at
        // the front is taken first, so calls behind it wait until that work is done.
        if (!m_posted.empty() && m_posted.front().done) {
          // A call from another thread: carried out here, its caller released.
          Entry call = std::move(m_posted.front());
          m_posted.pop_front();
          call.work();
          *call.done = true;
          m_carriedOut.notify_all();
          continue;
        }
        if (m_ended) {
          // Calls still waiting are carried out, so that no caller waits for ever; work posted for
          // this dialog has nobody to run it any more.
          for (Entry& call : m_posted) {
            if (!call.done) continue;
            call.work();
            *call.done = true;
          }
          m_carriedOut.notify_all();
          m_running = false;
          m_posted.clear();
          m_timers.clear();
          return m_result;
        }
        if (!m_posted.empty()) {
          // Posted work runs after the lock is released, so it can call any control method, which
          // then applies directly because this is the loop thread.
          work = std::move(m_posted.front().work);
          m_posted.pop_front();
          break;
        }
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
          if (next == m_timers.end() || it->second.due < next->second.due) next = it;
        }
        // With no timer armed the loop sleeps until a call, a post, EndDialog or SetTimer notifies
        // m_wake.
        if (next == m_timers.end()) {
          m_wake.wait(lock);
          continue;
        }
        const Clock::time_point now = Clock::now();
        if (next->second.due <= now) {
          // A tick late by more than a period is one tick, as with window timers.
          tick = next->first;
          // Example: period 100 ms, due at 1000, handled at 1350: one tick, next due at 1450
          // rather than 1100.
          next->second.due = now + next->second.period;
          break;
        }
        m_wake.wait_until(lock, next->second.due);
      }
    }
    if (work) {
      work();
    } else {
      handler.OnTimer(tick);
    }
    if (m_afterEachEvent) m_afterEachEvent();
  }
}

void ConsoleWindow::EndDialog(int result) {
  OnLoop([&] {
    m_ended = true;
    m_result = result;
    m_wake.notify_all();
  });
}

void ConsoleWindow::DefaultSysCommand(unsigned command) {
  if (command == SysCommandClose) EndDialog(ResultCancel);
}

bool ConsoleWindow::TimerArmed(int timerId) {
  return OnLoop([&] { return m_timers.count(timerId) != 0; });
}

void ConsoleWindow::EnableControl(int id, bool enable) {
  OnLoop([&] { m_controls[id].enabled = enable; });
}

bool ConsoleWindow::IsControlEnabled(int id) {
  return OnLoop([&] { return m_controls[id].enabled; });
}

void ConsoleWindow::SetReadOnly(int id, bool readOnly) {
  OnLoop([&] { m_controls[id].readOnly = readOnly; });
}

std::wstring ConsoleWindow::GetText(int id) {
  return OnLoop([&] { return m_controls[id].text; });
}

void ConsoleWindow::SetText(int id, const std::wstring& text) {
  OnLoop([&] {
    std::wstring& shown = m_controls[id].text;
    // Only a changed status is printed: the same text set twice prints one line, and other
    // controls are never printed.
    if (id == IDC_STATUS && text != shown) Print(text);
    shown = text;
  });
}

int ConsoleWindow::GetCheck(int id) {
  return OnLoop([&] { return m_controls[id].check; });
}

void ConsoleWindow::SetCheck(int id, int state) {
  OnLoop([&] { m_controls[id].check = state; });
}

int ConsoleWindow::ComboCount(int id) {
  return OnLoop([&] { return static_cast<int>(m_controls[id].items.size()); });
}

void ConsoleWindow::ComboDeleteItem(int id, int index) {
  OnLoop([&] { m_controls.DeleteItem(id, index); });
}

void ConsoleWindow::ComboAppendItem(int id, const std::wstring& text) {
  OnLoop([&] { m_controls[id].items.push_back(text); });
}

int ConsoleWindow::ComboGetSel(int id) {
  return OnLoop([&] { return m_controls[id].selection; });
}

void ConsoleWindow::ComboSetSel(int id, int index) {
  OnLoop([&] { m_controls.Select(id, index); });
}

void ConsoleWindow::SetProgressRange(int id, int lower, int upper) {
  OnLoop([&] {
    m_controls[id].rangeLower = lower;
    m_controls[id].rangeUpper = upper;
  });
}

void ConsoleWindow::SetProgressPos(int id, int pos) {
  OnLoop([&] { m_controls[id].position = pos; });
}

int ConsoleWindow::MessageBox(const std::wstring& text, const std::wstring&, unsigned style, bool) {
  return OnLoop([&] {
    // Example: MsgYesNo | MsgIconQuestion is 0x24, whose low four bits 4 make it a question,
    // answered Yes only when overwrite was given.
    if ((style & 0x0F) == MsgYesNo) {
      Print(L"Frage: " + OneLine(text) + (m_overwrite ? L" -> Ja (--overwrite)" : L" -> Nein"));
      return m_overwrite ? static_cast<int>(ResultYes) : static_cast<int>(ResultNo);
    }
    // MsgIconWarning | MsgSetForeground is 0x10030, masked to 0x30 it prints Warnung; the question
    // icon, the information icon and no icon print Meldung.
    const unsigned icon = style & 0xF0;
    const wchar_t* kind = icon == MsgIconError     ? L"Fehler: "
                          : icon == MsgIconWarning ? L"Warnung: "
                                                   : L"Meldung: ";
    Print(kind + OneLine(text));
    return static_cast<int>(ResultOk);
  });
}

bool ConsoleWindow::SaveFileDialog(const std::wstring&, std::wstring&) {
  return OnLoop([&] {
    Print(L"Speichern unter: ohne Fenster keine Auswahl, abgebrochen");
    return false;
  });
}

void ConsoleWindow::SetTimer(int timerId, unsigned milliseconds) {
  OnLoop([&] {
    const std::chrono::milliseconds period(milliseconds);
    // Setting an armed id replaces it, restarting its period from now; the notify lets the loop
    // recompute its wait.
    m_timers[timerId] = Timer{period, Clock::now() + period};
    m_wake.notify_all();
  });
}

void ConsoleWindow::KillTimer(int timerId) {
  OnLoop([&] { m_timers.erase(timerId); });
}

void ConsoleWindow::Post(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  // Before the loop runs and after it ended there is nobody to run it.
  if (!m_running) return;
  // A null done marks posted work: the loop runs it outside the lock and nobody waits for it.
  m_posted.push_back(Entry{std::move(work), nullptr});
  m_wake.notify_all();
}

}  // namespace tolvarin
