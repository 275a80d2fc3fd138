// Cell naming, the split of a line into fields, and reading the text file line by line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "export/AutoWrap.h"
#include "export/TextRows.h"
#include "tests/export/ExportFixtures.h"

namespace tolvarin {
namespace {

// Column numbers go 1–26 for A–Z, then two letters from 27. For example, 53 − 26 = 27 gives a
// first letter of (27−1)/26 = 1 (B) and a second of (27−1)%26 = 0 (A), so BA. Three letters start
// at 26 + 26·26 + 1 = 703.
TEST(MakeCellName, NamesColumnsWithOneTwoOrThreeLetters) {
  struct Case {
    int column;
    int row;
    const char* name;
  };
  const Case cases[] = {
      {1, 1, "A1"},       {26, 1, "Z1"},      {27, 1, "AA1"},     {28, 1, "AB1"},
      {52, 3, "AZ3"},     {53, 7, "BA7"},     {256, 65536, "IV65536"}, {702, 12, "ZZ12"},
      // Beyond two letters: counted on as spreadsheet programs do, up to XFD.
      {703, 1, "AAA1"},   {728, 2, "AAZ2"},   {729, 2, "ABA2"},   {16384, 5, "XFD5"},
      {1, 2147483647, "A2147483647"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    // The buffer is filled with 'x' so that a passing match proves MakeCellName wrote its own
    // terminating NUL.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_STREQ(MakeCellName(c.column, c.row, buffer), c.name) << c.column << "/" << c.row;
  }
}

TEST(MakeCellName, LeavesColumnsWithoutANameEmptyAndNeverWritesPastTheBuffer) {
  for (int column : {0, -1, 16385, 2147483647, -2147483647 - 1}) {
    // The buffer starts non-empty, so an empty result shows that MakeCellName wrote an empty
    // string.
    char buffer[32] = "unchanged";
    EXPECT_STREQ(MakeCellName(column, 1, buffer), "") << column;
  }
  char guarded[8];
  std::memset(guarded, '#', sizeof guarded);
  // The fourth argument is the buffer size. "ZZ123456" would need 9 bytes, so it is cut to three
  // characters plus the NUL, and guarded[4] must keep its '#'.
  MakeCellName(702, 123456, guarded, 4);  // room for three characters and the NUL
  EXPECT_STREQ(guarded, "ZZ1");
  EXPECT_EQ(guarded[4], '#');
}

// The views point into line, so they are copied into strings before line goes away.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string_view> views;
  SplitFields(line, views);
  return {views.begin(), views.end()};
}

// Fields are neither trimmed nor interpreted: leading blanks and a leading '=' stay as they are.
TEST(SplitFields, GivesOneFieldMoreThanSeparators) {
  using Fields = std::vector<std::string>;
  EXPECT_EQ(Split("a;b;c"), (Fields{"a", "b", "c"}));
  EXPECT_EQ(Split("a;;c;"), (Fields{"a", "", "c", ""}));
  EXPECT_EQ(Split(""), (Fields{""}));
  EXPECT_EQ(Split(";"), (Fields{"", ""}));
  EXPECT_EQ(Split(" 007 ;=1+1"), (Fields{" 007 ", "=1+1"}));
}

// 1200 numbered fields joined by 1199 separators. Each field must come back in place.
TEST(SplitFields, SplitsALineOfTwelveHundredFieldsWithoutLimit) {
  std::string line;
  for (int i = 1; i <= 1200; ++i) line += (i > 1 ? ";" : "") + std::to_string(i);
  auto fields = Split(line);
  ASSERT_EQ(fields.size(), 1200u);
  for (int i = 1; i <= 1200; ++i) ASSERT_EQ(fields[static_cast<std::size_t>(i - 1)], std::to_string(i));
}

// The reader is drained until Next returns false. Failed() is asked only afterwards, to tell a
// read error from a plain end of file.
std::vector<std::string> ReadLines(test::MemoryFileSystem& files, bool* failed = nullptr) {
  auto file = files.OpenRead(L"t.txt");
  LineReader reader(*file);
  std::vector<std::string> lines;
  for (std::string line; reader.Next(line);) lines.push_back(line);
  if (failed) *failed = reader.Failed();
  return lines;
}

TEST(LineReader, EndsLinesAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string content;
    Lines lines;
  };
  const Case cases[] = {
      {"a;b\r\n\r\nc\r\n", {"a;b", "", "c"}},
      {"one\ntwo\r\n", {"one", "two"}},
      {"x\ry\r\nlast", {"x\ry", "last"}},  // a lone CR stays; bytes after the last LF are a line
      {"", {}},
      {"\r\n", {""}},
      {std::string("\0\xff;\x80\r\n", 6), {std::string("\0\xff;\x80", 4)}},
  };
  // Piece sizes of 1, 2 and 7 make CR, LF and line contents fall across reads. A piece of 65536
  // delivers each file in one read.
  for (std::size_t piece : {1u, 2u, 7u, 65536u}) {
    for (const Case& c : cases) {
      test::MemoryFileSystem files;
      files.readPiece = piece;
      files.files[L"t.txt"] = c.content;
      EXPECT_EQ(ReadLines(files), c.lines) << "piece " << piece << " content " << c.content;
    }
  }
}

// The reads stop after 4 bytes ("a\r\nb"). Only the complete line "a" comes back; the unfinished
// "b" is dropped, and Failed() reports the error.
TEST(LineReader, StopsAndReportsAReadFailure) {
  test::MemoryFileSystem files;
  files.files[L"t.txt"] = "a\r\nb\r\nc\r\n";
  files.failAt[L"t.txt"] = 4;
  bool failed = false;
  auto lines = ReadLines(files, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(lines, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tolvarin
