// UTF-8 and wide text, for Linux paths and texts (bad bytes become U+FFFD).
#pragma once

#include <string>

namespace tolvarin {

std::wstring Utf8ToWide(const std::string& bytes);
std::string WideToUtf8(const std::wstring& text);

}  // namespace tolvarin
