/*
 * Standalone helpers on wide strings. They parse a number with clamping, trim, fold line breaks,
 * format bounded status texts, apply the save-dialog extension rule and widen bytes. Each returns
 * a new value and shares no state.
 */
#include "common/Text.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace tolvarin {

int ParseNumber(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // Capping at INT_MAX+1 keeps long digit runs from overflowing. It still lets "-2147483648"
    // negate to INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::wstring TrimWhiteSpace(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
  while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::wstring OneLine(const std::wstring& text) {
  std::wstring line;
  bool inBreak = false;
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') {
      // Only the first CR or LF of a run adds the blank, so "a\r\nb" becomes "a b".
      if (!inBreak) line += L' ';
      inBreak = true;
      continue;
    }
    inBreak = false;
    line += c;
  }
  return line;
}

std::wstring FormatStatus(const wchar_t* format, ...) {
  // Formatted generously, then cut to the status line's 128-unit buffer.
  wchar_t buffer[512];
  va_list args;
  va_start(args, format);
  int n = std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, args);
  va_end(args);
  // A negative result means the text did not fit, and the buffer is not guaranteed to end in NUL,
  // so the last unit is forced to NUL.
  if (n < 0) buffer[sizeof buffer / sizeof buffer[0] - 1] = L'\0';
  std::wstring text(buffer);
  if (text.size() > 127) text.resize(127);
  return text;
}

std::wstring AddExtensionIfMissing(const std::wstring& path, const wchar_t* extension) {
  std::size_t dot = path.find(L'.');
  // "report" becomes "report.txt" and ".cfg" becomes ".cfg.txt"; "report.old" is kept as it is.
  if (dot == std::wstring::npos || dot == 0) return path + extension;
  return path;
}

std::wstring WidenBytes(const std::string& bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) text.push_back(static_cast<wchar_t>(c));
  return text;
}

}  // namespace tolvarin
