#include "settings/SettingsFile.h"

#include <algorithm>
#include <optional>

#include "common/Utf8.h"

namespace tolvarin {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool IsStorableName(std::wstring_view name) {
  return !name.empty() && !IsBlank(name.front()) && !IsBlank(name.back()) && name.front() != L'#' &&
         name.front() != L';' && name.find_first_of(std::wstring_view(L"=\r\n\0", 4)) == std::wstring_view::npos;
}

// The value of a line from after the blanks behind its "=": escapes resolved, raw blanks at its
// end dropped. nullopt for a backslash that is no escape.
std::optional<std::wstring> Unescape(std::wstring_view text) {
  std::wstring value;
  value.reserve(text.size());
  std::size_t kept = 0;  // the length up to the last character that is no raw blank
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\\') {
      value.push_back(text[i]);
      if (!IsBlank(text[i])) kept = value.size();
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case L'\\': value.push_back(L'\\'); break;
      case L'r': value.push_back(L'\r'); break;
      case L'n': value.push_back(L'\n'); break;
      case L't': value.push_back(L'\t'); break;
      case L' ': value.push_back(L' '); break;
      default: return std::nullopt;
    }
    kept = value.size();
  }
  value.resize(kept);
  return value;
}

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::optional<SettingsEntry> ParseLine(std::string_view line) {
  // Only the leading blanks go here: a trailing one may be the end of an escape.
  line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
  if (line.empty() || line.front() == '#' || line.front() == ';') return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0 || line.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::wstring> name = DecodeUtf8(TrimBlanks(line.substr(0, equals)));
  std::string_view rawValue = line.substr(equals + 1);
  rawValue.remove_prefix(std::min(rawValue.size(), rawValue.find_first_not_of(" \t")));
  std::optional<std::wstring> text = DecodeUtf8(rawValue);
  if (!name || !text) return std::nullopt;
  std::optional<std::wstring> value = Unescape(*text);
  if (!value) return std::nullopt;
  return SettingsEntry{std::move(*name), std::move(*value)};
}

}  // namespace

std::vector<SettingsEntry> ParseSettingsFile(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);  // a byte-order mark of an editor
  std::vector<SettingsEntry> entries;
  while (!bytes.empty()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n"), bytes.size());
    if (std::optional<SettingsEntry> entry = ParseLine(bytes.substr(0, end))) entries.push_back(std::move(*entry));
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
  }
  return entries;
}

std::string FormatSettingsValue(std::wstring_view value) {
  value = value.substr(0, value.find(L'\0'));
  std::wstring text;
  text.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    switch (value[i]) {
      case L'\\': text += L"\\\\"; break;
      case L'\r': text += L"\\r"; break;
      case L'\n': text += L"\\n"; break;
      case L'\t': text += L"\\t"; break;
      case L' ':
        // A blank at either end would be taken for a blank around the "=" or the line's end.
        text += i == 0 || i + 1 == value.size() ? L"\\ " : L" ";
        break;
      default: text.push_back(value[i]);
    }
  }
  return WideToUtf8(text);
}

std::string SerializeSettingsFile(const std::vector<SettingsEntry>& entries) {
  std::string text =
      "# Tolvarin settings, one name=value per line. The program rewrites this file and keeps no comments.\n";
  for (const SettingsEntry& entry : entries) {
    if (!IsStorableName(entry.name)) continue;
    text += WideToUtf8(entry.name);
    text += '=';
    text += FormatSettingsValue(entry.value);
    text += '\n';
  }
  return text;
}

}  // namespace tolvarin
