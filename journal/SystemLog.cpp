/*
 * Builds the platform log entry for one attempt by splitting the journal's header and line back
 * into columns, pairing them by position, and composing a one-line message from named fields.
 * Because it reads the text JournalLine produced, names and values come from one table.
 */
#include "journal/SystemLog.h"

#include <sstream>

#include "journal/JournalLine.h"

namespace tolvarin {
namespace {

// getline yields nothing for a trailing empty piece: "a<tab>b<tab>" gives "a" and "b" until the
// fix-up below adds "".
std::vector<std::string> Columns(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::vector<std::string> columns;
  std::string column;
  std::istringstream in(line);
  while (std::getline(in, column, '\t')) columns.push_back(column);
  // A last empty column leaves no part behind.
  if (!line.empty() && line.back() == '\t') columns.emplace_back();
  return columns;
}

}  // namespace

SystemLogEntry SystemLogEntryOf(const DownloadOutcome& outcome, const std::string& journalLine) {
  SystemLogEntry entry;
  entry.warning = outcome.result != DownloadResult::Complete && outcome.result != DownloadResult::NoRecords;
  const std::vector<std::string> names = Columns(JournalHeader());
  const std::vector<std::string> values = Columns(journalLine);
  // A missing value pairs with empty text, so every header name is present.
  for (size_t i = 0; i < names.size(); ++i) entry.fields.emplace_back(names[i], i < values.size() ? values[i] : "");
  // A name not found gives empty text.
  auto field = [&](const char* name) {
    for (const auto& [n, v] : entry.fields)
      if (n == name) return v;
    return std::string();
  };
  // The line's fields are one line each already (a newline in a path is %0A).
  const std::string port = field("port");
  // Port "COM3", 12 of 12, no target: "Tolvarin download on COM3: complete, 12 of 12 records
  // written, memory deleted: no, export: none".
  entry.message = "Tolvarin download" + (port.empty() ? "" : " on " + port) + ": " + field("outcome") + ", " +
                  field("written") + " of " + field("reported") + " records written" +
                  (field("target").empty() ? "" : " to " + field("target")) +
                  ", memory deleted: " + field("memory deleted") + ", export: " + field("export");
  return entry;
}

}  // namespace tolvarin
