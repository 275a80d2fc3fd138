// The journal of downloads as text: a header line and one tab-separated line per download
// attempt, in UTF-8, so that a spreadsheet opens the file as a table.
#pragma once

#include <optional>
#include <string>

#include "download/DownloadOutcome.h"

namespace tolvarin {

// The size of a file and its SHA-256 as lowercase hexadecimal text.
struct FileDigest {
  unsigned long long size = 0;
  std::string sha256;
};

// The header line, with its line end.
std::string JournalHeader();

// The line of one attempt, with its line end. target is the digest of the target after the
// attempt; nullopt when there is none or it cannot be read.
std::string JournalLine(const DownloadOutcome& outcome, const std::optional<FileDigest>& target);

// A field's text as it stands in a line: one line, no tab. Tab, CR and LF become %09, %0D and
// %0A, and "%" itself %25, so that every path can be read back exactly.
std::string JournalField(const std::wstring& text);

// "2026-12-16T08:01:02+01:00".
std::string IsoTime(const LocalTime& time);

}  // namespace tolvarin
