// The text form of the Linux settings store: UTF-8 "name=value" lines, one per value, after an
// optional comment line. A value may hold any character but NUL; backslash, CR and LF are
// written as \\, \r and \n so that every value keeps to its line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarin {

// Larger files are not read: a stray huge file must not exhaust memory.
constexpr std::size_t kMaxSettingsFileBytes = 256 * 1024;
// Longest value accepted for writing (UTF-8 bytes); far more than any path, and small enough
// that every value of the program fits the file together.
constexpr std::size_t kMaxSettingsValueBytes = 16 * 1024;

class SettingsFile {
 public:
  // nullopt when the bytes are no settings file: too large, not UTF-8 text, a NUL byte, a line
  // that is neither empty, a comment nor "name=value", or an unknown escape.
  static std::optional<SettingsFile> Parse(std::string_view bytes);

  // A comment line, then the values in the order they were first set.
  std::string Serialize() const;

  const std::wstring* Find(std::wstring_view name) const;

  // Sets a value, cut at its first NUL like a registry string. False (and nothing changes) when
  // the name could not be read back (empty, holding "=", CR, LF or NUL, or starting with "#")
  // or the value is longer than kMaxSettingsValueBytes.
  bool Set(std::wstring_view name, std::wstring_view value);

 private:
  std::vector<std::pair<std::wstring, std::wstring>> m_values;
};

}  // namespace tolvarin
