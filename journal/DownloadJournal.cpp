#include "journal/DownloadJournal.h"

#include "common/Utf8.h"

namespace tolvarin {

DownloadJournal::DownloadJournal(std::unique_ptr<IJournalStore> store, long long maxBytes,
                                 std::unique_ptr<ISystemLog> systemLog)
    : m_store(std::move(store)), m_maxBytes(maxBytes), m_systemLog(std::move(systemLog)) {}

void DownloadJournal::SetWarning(Warning warning) {
  std::lock_guard lock(m_mutex);
  m_warning = std::move(warning);
}

void DownloadJournal::Record(const DownloadOutcome& outcome) {
  std::lock_guard lock(m_mutex);
  std::optional<FileDigest> digest;
  if (!outcome.target.empty()) digest = m_store->Digest(outcome.target);
  const std::string line = JournalLine(outcome, digest);
  if (m_systemLog) m_systemLog->Send(SystemLogEntryOf(outcome, line));
  if (Write(line)) {
    m_lastWarning.clear();
    return;
  }
  // An attempt may have several lines: the same trouble is told once.
  const std::string warning = "the journal of downloads " + WideToUtf8(m_store->Path()) +
                              " cannot be written: " + WideToUtf8(m_store->LastErrorText());
  if (!m_warning || warning == m_lastWarning) return;
  m_lastWarning = warning;
  m_warning(warning);
}

std::wstring DownloadJournal::Path() {
  std::lock_guard lock(m_mutex);
  return m_store->Path();
}

bool DownloadJournal::Write(const std::string& line) {
  std::unique_ptr<IJournalFile> file = m_store->Open();
  if (!file) return false;
  long long size = file->Size();
  if (size < 0) return false;
  const long long lineBytes = static_cast<long long>(line.size());
  if (size > 0 && size + lineBytes > m_maxBytes) {
    if (!file->Rotate()) return false;
    size = file->Size();
  }
  // A new file begins with the header, so that a spreadsheet names the columns; a last line left
  // without its end (cut by hand, or by a writer of another program) is ended first, so that
  // this line stands on its own. One append: the line is there whole or not at all.
  if (size == 0) return file->Append(JournalHeader() + line);
  return file->Append(file->LastByte() == '\n' ? line : "\n" + line);
}

}  // namespace tolvarin
