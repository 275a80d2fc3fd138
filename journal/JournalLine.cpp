/*
 * Turns one download attempt into a tab-separated line whose columns follow kColumns, and builds
 * the header from that same table. JournalLine formats each value with IsoTime, JournalField and
 * the three small text functions below. The static_assert ties the number of values to the number
 * of columns. Free text goes through JournalField, so no tab or line end can split a row.
 */
#include "journal/JournalLine.h"

#include <cstdio>
#include <cstdlib>

#include "common/Text.h"
#include "common/Utf8.h"

namespace tolvarin {
namespace {

// The order here is the order of the values in JournalLine, and SystemLogEntryOf pairs them by
// position under these names, so a renamed column changes the system log's field names too.
constexpr const char* kColumns[] = {"time",  "port",   "reported", "written",        "target",
                                    "size",  "sha256", "outcome",  "memory deleted", "export"};

// Only NotComplete uses the counts: 40 fetched of 100 reported gives "not complete 40/100".
std::string OutcomeText(const DownloadOutcome& outcome) {
  const std::string counts = std::to_string(outcome.fetched) + "/" + std::to_string(outcome.reported);
  switch (outcome.result) {
    case DownloadResult::Complete:
      return "complete";
    case DownloadResult::NoRecords:
      return "no records";
    case DownloadResult::NotComplete:
      return "not complete " + counts;
    case DownloadResult::Stopped:
      return "stopped";
    case DownloadResult::NotStarted:
      // The message or status that said why, as one line.
      return "not started: " + JournalField(TrimWhiteSpace(OneLine(outcome.reason)));
  }
  // Reached only for a result outside the listed cases, which leaves the outcome column empty.
  return {};
}

const char* MemoryText(MemoryDeletion memory) {
  switch (memory) {
    case MemoryDeletion::Yes:
      return "yes";
    case MemoryDeletion::Unconfirmed:
      return "unconfirmed";
    case MemoryDeletion::Pending:
      return "pending";
    case MemoryDeletion::No:
      break;
  }
  // No, and any unlisted value, both give "no".
  return "no";
}

const char* ExportText(ExportResult exported) {
  switch (exported) {
    case ExportResult::Done:
      return "done";
    case ExportResult::Failed:
      return "failed";
    case ExportResult::Pending:
      return "pending";
    case ExportResult::None:
      break;
  }
  return "none";
}

}  // namespace

// Works on the UTF-8 bytes, whose multibyte sequences never contain these ASCII bytes; "a%b<tab>c"
// becomes "a%25b%09c", so a literal "%09" in a path reads back unambiguously.
std::string JournalField(const std::wstring& text) {
  std::string field;
  for (char c : WideToUtf8(text)) {
    switch (c) {
      case '\t': field += "%09"; break;
      case '\r': field += "%0D"; break;
      case '\n': field += "%0A"; break;
      case '%': field += "%25"; break;
      default: field += c;
    }
  }
  return field;
}

std::string IsoTime(const LocalTime& time) {
  // Sign and magnitude are kept apart: an offset of -90 minutes prints "-01:30", where dividing
  // the negative value would give "-1" and "-30".
  const int offset = std::abs(time.utcOffsetMinutes);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second, time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string JournalHeader() {
  std::string line;
  for (const char* column : kColumns) {
    if (!line.empty()) line += '\t';
    line += column;
  }
  return line + "\n";
}

std::string JournalLine(const DownloadOutcome& outcome, const std::optional<FileDigest>& target) {
  // Port 0 leaves the port column empty, and 3 gives "COM3"; without a digest the size and sha256
  // columns are empty, but their tabs still keep ten columns.
  const std::string fields[] = {
      IsoTime(outcome.time),
      outcome.port != 0 ? "COM" + std::to_string(outcome.port) : "",
      std::to_string(outcome.reported),
      std::to_string(outcome.written),
      JournalField(outcome.target),
      target ? std::to_string(target->size) : "",
      target ? target->sha256 : "",
      OutcomeText(outcome),
      MemoryText(outcome.memory),
      ExportText(outcome.exported),
  };
  static_assert(std::size(fields) == std::size(kColumns));
  std::string line;
  for (const std::string& field : fields) {
    // Comparing against the array's first element puts a tab before every field but the first.
    if (&field != fields) line += '\t';
    line += field;
  }
  return line + "\n";
}

}  // namespace tolvarin
