/*
 * Asks the system's message table for the code's text, letting the system allocate the buffer. It
 * copies the text into a wide string, frees the buffer, then strips trailing breaks and blanks.
 */
#include "common/SystemError_win32.h"

#include <windows.h>

namespace tolvarin {

std::wstring SystemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // A zero length means the system has no text, so the result stays empty.
  std::wstring result = length && text ? std::wstring(text, length) : std::wstring();
  if (text) ::LocalFree(text);
  // System texts end in a line break.
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
    result.pop_back();
  return result;
}

}  // namespace tolvarin
