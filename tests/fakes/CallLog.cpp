/*
 * Keeps the shared record of what the fakes saw behind a mutex and turns it into text lines that a
 * test searches for an ordered sequence. Add, Entries and Clear each take the lock. Lines formats
 * a copy taken through Entries, so formatting runs without holding the lock, and InOrder builds on
 * Lines.
 */
#include "tests/fakes/CallLog.h"

namespace tolvarin::test {

namespace {
// Maps each byte to the wide character of the same value, which keeps ASCII trace text as it is.
std::wstring Widen(const std::string& text) {
  std::wstring out;
  for (unsigned char c : text) out.push_back(static_cast<wchar_t>(c));
  return out;
}

bool Matches(const std::wstring& line, const std::wstring& start) {
  // A line shorter than the start fails the compare, so line[start.size()] is read only when the
  // line is longer than the start.
  return line.compare(0, start.size(), start) == 0 && (line.size() == start.size() || line[start.size()] == L' ');
}

// Only ASCII survives into the gtest message; anything else prints as '?'.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}
}  // namespace

void CallLog::Add(CallLogEntry entry) {
  std::lock_guard lock(m_mutex);
  m_entries.push_back(std::move(entry));
}

std::vector<CallLogEntry> CallLog::Entries() {
  std::lock_guard lock(m_mutex);
  return m_entries;
}

void CallLog::Clear() {
  std::lock_guard lock(m_mutex);
  m_entries.clear();
}

std::vector<std::wstring> CallLog::Lines() {
  std::vector<std::wstring> lines;
  for (const CallLogEntry& e : Entries()) {
    switch (e.kind) {
      case CallLogEntry::Device: lines.push_back(Widen(TraceLine(e.call))); break;
      case CallLogEntry::Status: lines.push_back(Status(e.text)); break;
      case CallLogEntry::Box: lines.push_back(Box(e.text)); break;
    }
  }
  return lines;
}

::testing::AssertionResult CallLog::InOrder(const std::vector<std::wstring>& starts) {
  const std::vector<std::wstring> lines = Lines();
  std::size_t at = 0;
  // The scan only moves forward, and ++at after a match means the next start must match a later
  // line. Two equal starts therefore need two lines: {"cmd 1", "cmd 1"} fails against the single
  // line "cmd 1".
  for (const std::wstring& start : starts) {
    while (at < lines.size() && !Matches(lines[at], start)) ++at;
    if (at == lines.size()) {
      ::testing::AssertionResult failure = ::testing::AssertionFailure();
      failure << "\"" << Narrow(start) << "\" is missing or out of order; the journal:";
      // The whole journal is appended so a failure shows what actually happened.
      for (const std::wstring& line : lines) failure << "\n  " << Narrow(line);
      return failure;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tolvarin::test
