// Number texts: the parse must agree with the C library's wide-text conversion, clamped to the
// 32-bit range.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "common/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pairs of bytes as UTF-16 units, the way a registry value's data is taken; the text ends at
  // its first NUL.
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == L'\0') break;
    text.push_back(unit);
  }
  const int parsed = tolvarin::ParseNumber(text);

  errno = 0;
  long long reference = std::wcstoll(text.c_str(), nullptr, 10);
  if (reference > INT_MAX) reference = INT_MAX;
  if (reference < INT_MIN) reference = INT_MIN;
  if (parsed != reference) std::abort();
  return 0;
}
