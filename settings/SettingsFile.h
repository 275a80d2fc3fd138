// The text form of the Linux settings file: UTF-8, a comment line, then one "name=value" line per
// value. It is read line by line, and a line that cannot be read is skipped on its own, so that a
// hand edit costs no more than the value it spoiled.
//
// Reading: lines end at LF or CR. Blanks (space, tab) at the start and end of a line and around the
// first "=" belong to neither name nor value. Skipped: empty lines, comments (first non-blank
// character "#" or ";"), lines without a name before a "=" (so also a section line such as
// "[General]"), and lines that cannot be read: bytes that are no UTF-8, a NUL byte, or a value with
// a backslash that is not one of the escapes \\ \r \n \t and "\ " (a blank that counts at either
// end of the value). Everything else in a value is taken as it stands: quotes, commas, ";", "#",
// "=" and a leading "@" are part of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarin {

// Larger files are not read: a stray huge file must not exhaust memory.
constexpr std::size_t kMaxSettingsFileBytes = 256 * 1024;
// Longest value written, in bytes as it stands in the file: beyond any file name the program can
// hold (32,767 UTF-16 units of at most three bytes each), and small enough that all values
// together keep the file below kMaxSettingsFileBytes.
constexpr std::size_t kMaxSettingsValueBytes = 128 * 1024;

struct SettingsEntry {
  std::wstring name;
  std::wstring value;
  bool operator==(const SettingsEntry&) const = default;
};

// The entries of the lines that can be read, in file order; a name may occur more than once.
std::vector<SettingsEntry> ParseSettingsFile(std::string_view bytes);

// The comment line, then one line per entry. A value ends at its first NUL, as a registry string
// does; an entry whose name could not be read back (empty, holding "=", CR, LF or NUL, with a blank
// at either end, or starting with "#" or ";") is left out.
std::string SerializeSettingsFile(const std::vector<SettingsEntry>& entries);

// A value as it stands after the "=" of its line.
std::string FormatSettingsValue(std::wstring_view value);

}  // namespace tolvarin
