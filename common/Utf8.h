// UTF-8 and wide text: Linux paths and texts, the 8-bit text of the site file, the texts of the
// dialog tables, and the cells of the sheet server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvarin {

// Bad bytes become U+FFFD.
std::wstring Utf8ToWide(std::string_view bytes);

// Where the UTF-8 goes. XML allows neither U+FFFE nor U+FFFF, so there they become U+FFFD.
enum class Utf8For { Text, Xml };

// Wide text appended to out as UTF-8; a lone surrogate and a value beyond U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, std::wstring_view text, Utf8For target = Utf8For::Text);
std::string WideToUtf8(std::wstring_view text);

// nullopt when the bytes are no valid UTF-8 (a bad, overlong or cut sequence, a surrogate).
std::optional<std::wstring> DecodeUtf8(std::string_view bytes);

// 8-bit text as the stations write it: UTF-8 when all of it is valid UTF-8, otherwise Windows-1252
// (the ANSI code page of Western Windows machines), the whole text one way or the other.
std::wstring Utf8OrWindows1252ToWide(std::string_view bytes);

}  // namespace tolvarin
