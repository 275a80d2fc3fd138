// UTF-8 and wide text, for Linux paths and texts, and the 8-bit text of the site file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvarin {

// Bad bytes become U+FFFD.
std::wstring Utf8ToWide(const std::string& bytes);
std::string WideToUtf8(const std::wstring& text);

// nullopt when the bytes are no valid UTF-8 (a bad, overlong or cut sequence, a surrogate).
std::optional<std::wstring> DecodeUtf8(std::string_view bytes);

// 8-bit text as the stations write it: UTF-8 when all of it is valid UTF-8, otherwise Windows-1252
// (the ANSI code page of Western Windows machines), the whole text one way or the other.
std::wstring Utf8OrWindows1252ToWide(std::string_view bytes);

}  // namespace tolvarin
