/*
 * Checks the wide-text helpers. Number parsing skips leading white space, takes one sign directly
 * before digits, stops at the first non-digit and clamps to the int limits. Trimming touches only
 * the two ends. An extension is added only when the whole path holds no dot. Status formatting
 * cuts long text.
 */
#include <gtest/gtest.h>

#include <climits>

#include "common/Text.h"

namespace tolvarin {
namespace {

TEST(ParseNumber, ReadsLikeTheWideTextConversion) {
  struct Case {
    const wchar_t* text;
    int expected;
  };
  // "- 3" gives 0 because a sign needs a digit right after it. "4 5" stops at the blank and gives
  // 4. Values beyond the int range clamp to INT_MAX or INT_MIN.
  const Case cases[] = {
      {L"12", 12},          {L"  7", 7},        {L" -3", -3},       {L"+5x", 5},
      {L"COM4", 0},         {L"", 0},           {L"-", 0},          {L"4 5", 4},
      {L"\t\n 9", 9},       {L"007", 7},        {L"99999999999", INT_MAX},
      {L"-99999999999", INT_MIN},               {L"\x0001", 0},     {L"- 3", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.expected) << "text: \"" << c.text << '"';
}

TEST(TrimWhiteSpace, RemovesBlanksAtBothEndsOnly) {
  EXPECT_EQ(TrimWhiteSpace(L"  /data/out file.txt \t\r\n"), L"/data/out file.txt");
  EXPECT_EQ(TrimWhiteSpace(L" \t "), L"");
  EXPECT_EQ(TrimWhiteSpace(L"x"), L"x");
}

TEST(AddExtensionIfMissing, FollowsTheFirstDotOfTheWholePath) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"C:\\Daten\\scan", L"C:\\Daten\\scan.txt"},        // no dot at all
      {L"C:\\my.data\\scan", L"C:\\my.data\\scan"},        // dot only in a folder name counts
      {L".hidden", L".hidden.txt"},                        // dot as the very first character
      {L"C:\\Daten\\scan.csv", L"C:\\Daten\\scan.csv"},    // another extension is kept
  };
  for (const Case& c : cases) EXPECT_EQ(AddExtensionIfMissing(c.path, L".txt"), c.expected);
}

TEST(FormatStatus, CutsAtTheStatusBufferSize) {
  EXPECT_EQ(FormatStatus(L" Verbunden mit MERIDOX an COM-Port %i", 3), L" Verbunden mit MERIDOX an COM-Port 3");
  std::wstring longText(300, L'x');
  // A 300-character argument comes back as exactly 127 characters.
  EXPECT_EQ(FormatStatus(L"%ls", longText.c_str()).size(), 127u);
}

}  // namespace
}  // namespace tolvarin
