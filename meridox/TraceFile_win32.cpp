// The trace file on Windows: the UTF-8 name becomes UTF-16, so that any path can be named; a name
// that is no UTF-8 is taken in the ANSI code page.
#include <windows.h>

#include <cstdio>
#include <string>

#include "meridox/Trace.h"

namespace meridox {

std::FILE* OpenTraceFile(const char* path) {
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  // No UTF-8: a name in the ANSI code page, as the environment gives MERIDOX_TRACE.
  if (units <= 0) return std::fopen(path, "a");
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), units) != units) return nullptr;
  return ::_wfopen(wide.c_str(), L"a");
}

}  // namespace meridox
