/*
 * Converts between UTF-8 bytes and wide text. NextCodePoint decodes one sequence strictly. The
 * three decoders differ in what a bad sequence causes: Utf8ToWide inserts U+FFFD, DecodeUtf8 gives
 * up, and Utf8OrWindows1252ToWide rereads the whole text byte by byte as Windows-1252.
 * AppendCodePoint and AppendUtf8 split or join surrogate pairs where wchar_t is 16 bits.
 */
#include "common/Utf8.h"

namespace tolvarin {
namespace {

// The code point of the sequence at bytes[i], and i moved past it; nullopt and i moved one byte on
// when the bytes there are no valid sequence.
std::optional<char32_t> NextCodePoint(std::string_view bytes, std::size_t& i) {
  const std::size_t n = bytes.size();
  unsigned char c = static_cast<unsigned char>(bytes[i]);
  char32_t cp;
  int extra;
  if (c < 0x80) { cp = c; extra = 0; }
  else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
  else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
  else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
  else { ++i; return std::nullopt; }
  // This checks that all continuation bytes exist before any is read; a lone 0xE2 at the end fails
  // here.
  bool ok = i + static_cast<std::size_t>(extra) < n;
  for (int k = 1; ok && k <= extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
    if ((cc & 0xC0) != 0x80) ok = false;
    else cp = (cp << 6) | (cc & 0x3F);
  }
  // Each length has a smallest code point. C0 80 decodes to 0 with one extra byte, below 0x80, so
  // that overlong form is rejected.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    // A bad sequence moves on by a single byte, so the next byte is tried as a fresh lead; in
    // Utf8ToWide each bad byte becomes its own U+FFFD.
    ++i;
    return std::nullopt;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

void AppendCodePoint(std::wstring& out, char32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      // For U+1F600, subtracting 0x10000 leaves 0xF600; the high ten bits 0x3D give 0xD83D and the
      // low ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(cp));
}

// Windows-1252 at 0x80-0x9F; the five bytes it leaves undefined keep their C1 code, as Windows
// converts them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::wstring Utf8ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) AppendCodePoint(out, NextCodePoint(bytes, i).value_or(0xFFFD));
  return out;
}

std::optional<std::wstring> DecodeUtf8(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::optional<char32_t> cp = NextCodePoint(bytes, i);
    if (!cp) return std::nullopt;
    AppendCodePoint(out, *cp);
  }
  return out;
}

std::wstring Utf8OrWindows1252ToWide(std::string_view bytes) {
  if (std::optional<std::wstring> text = DecodeUtf8(bytes)) return *text;
  std::wstring out;
  out.reserve(bytes.size());
  for (char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    // Bytes below 0x80 and from 0xA0 on equal their own code point, so only 0x80-0x9F go through
    // the table.
    out.push_back(static_cast<wchar_t>(c >= 0x80 && c < 0xA0 ? kWindows1252High[c - 0x80] : c));
  }
  return out;
}

void AppendUtf8(std::string& out, std::wstring_view text, Utf8For target) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = static_cast<char32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      // A high surrogate followed by a low one is joined and the pair consumed; an unpaired one
      // falls through to the U+FFFD replacement below.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
        char32_t low = static_cast<char32_t>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (target == Utf8For::Xml && (cp == 0xFFFE || cp == 0xFFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC takes three bytes: E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  // One byte per unit is only a starting reserve; non-ASCII text grows past it.
  out.reserve(text.size());
  AppendUtf8(out, text);
  return out;
}

}  // namespace tolvarin
