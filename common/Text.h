// Small text helpers shared by the program's subsystems: number texts, trimming, status texts.
#pragma once

#include <string>

namespace tolvarin {

// Number text parsed like the C library's wide-text-to-integer conversion: leading white space,
// an optional sign, decimal digits up to the first other character; 0 when there are none.
// Values beyond the 32-bit range are clamped to it.
int ParseNumber(const std::wstring& text);

// White space removed at both ends.
std::wstring TrimWhiteSpace(const std::wstring& text);

// The text as one line: each run of line breaks (CR, LF) becomes a single blank.
std::wstring OneLine(const std::wstring& text);

// printf-style formatting (%i, %ls) into a status text of at most 127 wide characters.
std::wstring FormatStatus(const wchar_t* format, ...);

// Appends extension (".txt", ".xls") when the path holds no "." at all or its first "." is the
// path's very first character: the rule of the save dialogs.
std::wstring AddExtensionIfMissing(const std::wstring& path, const wchar_t* extension);

// 8-bit text to wide text byte for byte (each byte becomes the character with the same code),
// and back; for texts that go to and from the device library.
std::wstring WidenBytes(const std::string& bytes);

}  // namespace tolvarin
