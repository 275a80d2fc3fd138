// The session's worker threads, its flags, the outcome kept for the window and the journal, and
// the trace kept out of the data.
#include "download/DownloadSession.h"

#include <algorithm>

#include "common/Text.h"
#include "common/Utf8.h"
#include "device/Connection.h"
#include "download/OutputFile.h"
#include "meridox/Codes.h"
#include "res/resource.h"
#include "settings/Settings.h"
#include "ui/Window.h"

namespace tolvarin {

DownloadSession::DownloadSession(const DownloadParts& parts, IDownloadHost& host)
    : m_window(parts.window),
      m_clock(parts.clock),
      m_system(parts.system),
      m_files(parts.files),
      m_journal(parts.journal),
      m_settings(parts.settings),
      m_connection(parts.connection),
      m_workbook(parts.workbook),
      m_host(host) {}

DownloadSession::~DownloadSession() {
  // The window ends only once every worker has gone (EndWhenIdle); whatever thread object is
  // left has finished its work and only needs collecting.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_workerMutex);
    workers.swap(m_workers);
  }
  for (auto& worker : workers) {
    if (worker.joinable()) worker.join();
  }
}

bool DownloadSession::Claim() {
  bool idle = false;
  if (!m_busy.compare_exchange_strong(idle, true)) return false;
  m_stopRequested = false;
  return true;
}

bool DownloadSession::Start() {
  if (!Claim()) return false;
  m_window.EnableControl(IDC_DOWNLOAD, false);
  std::lock_guard lock(m_workerMutex);
  m_workers.emplace_back([this] {
    Run();
    // The last thing the thread does: the window's thread collects it.
    std::thread::id self = std::this_thread::get_id();
    m_window.Post([this, self] { OnWorkerExited(self); });
  });
  return true;
}

bool DownloadSession::WorkerAlive() {
  std::lock_guard lock(m_workerMutex);
  return !m_workers.empty();
}

void DownloadSession::EndWhenIdle(std::function<void()> end) {
  {
    std::lock_guard lock(m_workerMutex);
    if (!m_workers.empty()) {
      m_stopRequested = true;
      m_end = std::move(end);
      return;
    }
  }
  end();
}

void DownloadSession::OnWorkerExited(std::thread::id worker) {
  std::thread finished;
  std::function<void()> end;
  {
    std::lock_guard lock(m_workerMutex);
    auto it = std::find_if(m_workers.begin(), m_workers.end(),
                           [&](const std::thread& t) { return t.get_id() == worker; });
    if (it != m_workers.end()) {
      finished = std::move(*it);
      m_workers.erase(it);
    }
    if (m_end && m_workers.empty()) end.swap(m_end);
  }
  if (finished.joinable()) finished.join();
  if (end) end();
}

std::optional<DownloadOutcome> DownloadSession::LastOutcome() {
  std::lock_guard lock(m_outcomeMutex);
  return m_lastOutcome;
}

void DownloadSession::KeepOutcome(const DownloadOutcome& outcome) {
  std::lock_guard lock(m_outcomeMutex);
  m_lastOutcome = outcome;
}

void DownloadSession::JournalOutcome(const DownloadOutcome& outcome) {
  if (m_journal) m_journal->Record(outcome);
}

std::vector<std::wstring> DownloadSession::ProgramsOwnFiles() {
  std::vector<std::wstring> files = m_settings.OwnFiles();
  if (m_journal) files.push_back(m_journal->Path());
  return files;
}

void DownloadSession::StartTrace() {
  // The trace goes to the file named, if any (one that cannot be written leaves it as it was,
  // and the program runs on); the About box tells where it goes.
  // Never into the target the settings name (a time-stamped one is new each time), its temporary
  // file or the journal: a file named for one of them is not named to the library at all (it
  // would write its first line at once), and MERIDOX_TRACE's is turned off. Each download looks
  // again at the file it writes.
  const std::wstring named = TrimWhiteSpace(m_settings.FileName());
  const std::wstring target =
      m_settings.Get(Setting::AddDateTime) == 1 || named.empty() ? L"" : m_files.ResolveLinks(named).value_or(named);
  const std::wstring temporary = target.empty() ? L"" : TemporaryName(m_files, target);
  std::wstring traceFile = m_settings.TraceFile();
  if (TraceGoesIntoData(traceFile, target, temporary)) {
    TellTraceRefused(traceFile);
    traceFile.clear();
  }
  std::string where;
  if (m_connection.Device().Trace(traceFile.empty() ? nullptr : WideToUtf8(traceFile).c_str(), where) ==
      meridox::kErrOpen)
    TellTraceNotOpened(traceFile);
  TraceGoesTo(Utf8ToWide(where));
  KeepTraceOutOf(target, temporary);
}

std::wstring DownloadSession::TraceDestination() {
  std::lock_guard lock(m_traceMutex);
  return m_traceDestination;
}

void DownloadSession::TraceGoesTo(const std::wstring& where) {
  std::lock_guard lock(m_traceMutex);
  m_traceDestination = where;
}

}  // namespace tolvarin
