#include "settings/SettingsFile.h"

#include <algorithm>

#include "platform/Utf8.h"

namespace tolvarin {
namespace {

bool IsStorableName(std::wstring_view name) {
  return !name.empty() && name.front() != L'#' && name.find_first_of(std::wstring_view(L"=\r\n\0", 4)) == std::wstring_view::npos;
}

std::optional<std::wstring> Unescape(std::wstring_view text) {
  std::wstring value;
  value.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\\') {
      value.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case L'\\': value.push_back(L'\\'); break;
      case L'r': value.push_back(L'\r'); break;
      case L'n': value.push_back(L'\n'); break;
      default: return std::nullopt;
    }
  }
  return value;
}

std::wstring Escape(std::wstring_view value) {
  std::wstring text;
  text.reserve(value.size());
  for (wchar_t c : value) {
    switch (c) {
      case L'\\': text += L"\\\\"; break;
      case L'\r': text += L"\\r"; break;
      case L'\n': text += L"\\n"; break;
      default: text.push_back(c);
    }
  }
  return text;
}

}  // namespace

std::optional<SettingsFile> SettingsFile::Parse(std::string_view bytes) {
  if (bytes.size() > kMaxSettingsFileBytes || bytes.find('\0') != std::string_view::npos) return std::nullopt;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);  // a byte-order mark of an editor
  const std::string raw(bytes);
  const std::wstring text = Utf8ToWide(raw);
  // Bytes that are no UTF-8 come back changed (as U+FFFD).
  if (WideToUtf8(text) != raw) return std::nullopt;

  SettingsFile file;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = std::min(text.find(L'\n', begin), text.size());
    std::wstring_view line(text.data() + begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);  // edited with CR LF
    if (line.empty() || line.front() == L'#') continue;
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring_view::npos || equals == 0) return std::nullopt;
    // A raw CR inside a line cannot come from our writer; reject it rather than guess.
    if (line.find(L'\r') != std::wstring_view::npos) return std::nullopt;
    std::optional<std::wstring> value = Unescape(line.substr(equals + 1));
    if (!value) return std::nullopt;
    std::wstring_view name = line.substr(0, equals);
    auto it = std::find_if(file.m_values.begin(), file.m_values.end(), [&](const auto& v) { return v.first == name; });
    if (it != file.m_values.end()) {
      it->second = std::move(*value);  // the later line wins
    } else {
      file.m_values.emplace_back(std::wstring(name), std::move(*value));
    }
  }
  return file;
}

std::string SettingsFile::Serialize() const {
  std::wstring text = L"# Tolvarin settings\n";
  for (const auto& [name, value] : m_values) {
    text += name;
    text += L'=';
    text += Escape(value);
    text += L'\n';
  }
  return WideToUtf8(text);
}

const std::wstring* SettingsFile::Find(std::wstring_view name) const {
  for (const auto& [n, value] : m_values) {
    if (n == name) return &value;
  }
  return nullptr;
}

bool SettingsFile::Set(std::wstring_view name, std::wstring_view value) {
  value = value.substr(0, value.find(L'\0'));
  if (!IsStorableName(name) || WideToUtf8(std::wstring(value)).size() > kMaxSettingsValueBytes) return false;
  for (auto& [n, v] : m_values) {
    if (n == name) {
      v = value;
      return true;
    }
  }
  m_values.emplace_back(std::wstring(name), std::wstring(value));
  return true;
}

}  // namespace tolvarin
