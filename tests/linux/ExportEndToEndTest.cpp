// A station that also exports to a workbook: the .xls next to the text file holds one row per
// line of the whole file and one string cell per field, read back with xlrd.
#include <sys/wait.h>

#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

#include "tests/linux/EndToEndRig.h"
#include "ui/Window_qt.h"

namespace tolvarin::test {
namespace {

// Registers this program's own QApplication environment, as the other end-to-end test program
// does.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment("tolvarin_tests_export_end_to_end"));

namespace fs = std::filesystem;

// A port of its own; the expected status text ends in "COM-Port 43".
constexpr int kCom = 43;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// Same rule as in the other end-to-end tests: idle, worker collected, and a final status.
bool DownloadEnded(CMERIDOXDownloadDlg& dlg, QtWindow&, const std::wstring& status) {
  return !dlg.Download().Busy() && !dlg.Download().WorkerAlive() &&
         (StartsWith(status, L" Download") || StartsWith(status, L" Keine Daten"));
}

// std::system returns 0 only when python3 exits normally with status 0, which needs a successful
// import of xlrd.
bool HaveSpreadsheetTools() {
  return (fs::exists("/usr/bin/soffice") || fs::exists("/usr/lib/libreoffice/program/soffice")) &&
         std::system("/usr/bin/python3 -c 'import xlrd' 2>/dev/null") == 0;
}

// The workbook's first sheet, each cell as "text:<value>" (UTF-8) or "<kind>:<value>".
std::vector<std::vector<std::string>> ReadWorkbook(const fs::path& workbook) {
  // TOLVARIN_TESTS_DIR is joined to the neighbouring literals at compile time; the workbook path
  // is passed in single quotes.
  std::string command = "/usr/bin/python3 " TOLVARIN_TESTS_DIR "/read_xls.py '" + workbook.string() + "'";
  std::string json;
  // When popen fails, json stays empty and no rows are returned, so the size assertions fail
  // instead of crashing.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) json.append(buffer, n);
    ::pclose(pipe);
  }
  // The reader writes ASCII JSON: [[["text","v"],...],...] with \uXXXX escapes.
  std::vector<std::vector<std::string>> rows;
  // Shared cursor: readString advances it past the closing quote, and the main loop continues from
  // there.
  std::size_t i = 0;
  auto readString = [&]() {
    std::string out;
    ++i;  // opening quote
    while (i < json.size() && json[i] != '"') {
      if (json[i] == '\\') {
        // For an escape, i moves onto the character after the backslash, and the ++i at the end of
        // the loop steps past the escape.
        char e = json[++i];
        if (e == 'u') {
          unsigned cp = std::stoul(json.substr(i + 1, 4), nullptr, 16);
          // Leaves i on the last hex digit; the loop's ++i moves past it.
          i += 4;
          if (cp < 0x80) out += static_cast<char>(cp);
          else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
          else { out += static_cast<char>(0xE0 | (cp >> 12)); out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
        } else {
          // Any other escaped character, such as a quote or a backslash, is kept as it is.
          out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
      } else {
        out += json[i];
      }
      ++i;
    }
    ++i;  // closing quote
    return out;
  };
  // Depth 1 is the sheet, 2 a row, 3 a cell pair ["kind","value"]; strings alternate between kind
  // and value.
  int depth = 0;
  std::string kind;
  while (i < json.size()) {
    char c = json[i];
    if (c == '[') {
      ++depth;
      // Each '[' that reaches depth 2 opens a new row, so rows keep the order of the JSON.
      if (depth == 2) rows.emplace_back();
      ++i;
    } else if (c == ']') {
      --depth;
      ++i;
    } else if (c == '"') {
      std::string s = readString();
      if (kind.empty()) {
        kind = s;
      } else {
        rows.back().push_back(kind + ":" + s);
        kind.clear();
      }
    } else {
      // Commas and whitespace between tokens are skipped.
      ++i;
    }
  }
  return rows;
}

// The fields of a line as the workbook should hold them: text cells, bytes as Latin-1.
std::vector<std::string> ExpectedCells(const std::string& line) {
  // Splits on every ';' with no quoting; for example "last;" gives "text:last" and a trailing
  // "empty:", which is then dropped, and "" gives an empty row.
  std::vector<std::string> cells;
  std::string field;
  auto flush = [&] {
    std::string utf8;
    for (unsigned char b : field) {
      // A byte at or above 0x80 is taken as a Latin-1 code point and written as two UTF-8 bytes,
      // for example 0xE4 becomes 0xC3 0xA4.
      if (b < 0x80) utf8 += static_cast<char>(b);
      else { utf8 += static_cast<char>(0xC0 | (b >> 6)); utf8 += static_cast<char>(0x80 | (b & 0x3F)); }
    }
    // An empty field is an empty cell, which the reader drops at the end of a row.
    cells.push_back(field.empty() ? "empty:" : "text:" + utf8);
    field.clear();
  };
  for (char c : line) {
    if (c == ';') flush();
    else field += c;
  }
  // The final field has no ';' after it, so it is flushed here.
  flush();
  while (!cells.empty() && cells.back() == "empty:") cells.pop_back();
  return cells;
}

// The station is built before SetUp runs, so a skipped test still creates and removes its folder.
class ExportEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body, so machines without the tools do not fail.
    if (!HaveSpreadsheetTools()) GTEST_SKIP() << "LibreOffice or python3-xlrd is missing";
  }
  EndToEndRig station;
  // The workbook is the text file's name with ".xls", in the station folder.
  fs::path Workbook() const { return station.dir / "MERIDOXData.xls"; }
};

TEST_F(ExportEndToEnd, EveryLineBecomesARowOfStringCells) {
  // Leading zeros, a leading '=', "-0", "1e3", padding, Latin-1 bytes, an empty line and a
  // trailing ';': each field must come back as a text cell, unchanged.
  const std::vector<std::string> records = {
      "007;=1+1;;1;5",
      "=cmd|' /C calc'!A0;-0;1e3;  padded  ",
      "Gr\xE4" "ber;\xB5m;\xFC\xDF",
      "",
      "last;",
  };
  station.WriteMemory(records);
  station.WriteSiteFile(kCom, "exportToExcel=yes\n");
  SimulatedDevice sim(kCom, {"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(sim.ready());

  // 180 seconds, since the export runs an external office program after the transfer.
  EndToEndRig::Run run = station.RunDialog(DownloadEnded, std::chrono::seconds(180));

  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.lastStatus(), L" Download und Excel-Export abgeschlossen! - Verbunden mit MERIDOX an COM-Port 43");
  EXPECT_EQ(ReadFile(station.output), JoinLines(records));
  auto rows = ReadWorkbook(Workbook());
  // One row per line, the empty record included as an empty row.
  ASSERT_EQ(rows.size(), records.size());
  for (std::size_t r = 0; r < records.size(); ++r) EXPECT_EQ(rows[r], ExpectedCells(records[r])) << "row " << r + 1;
}

TEST_F(ExportEndToEnd, AnAppendedFileGivesARowPerLineOfTheWholeFile) {
  const auto records = SampleRecords(3, 100);
  station.WriteMemory(records);
  const auto old = SampleRecords(5, 1);
  WriteFile(station.output, JoinLines(old));
  station.WriteSiteFile(kCom, "exportToExcel=yes\nappendDataInFile=yes\n");
  SimulatedDevice sim(kCom, {"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(sim.ready());

  EndToEndRig::Run run = station.RunDialog(DownloadEnded, std::chrono::seconds(180));

  ASSERT_TRUE(run.finished);
  auto rows = ReadWorkbook(Workbook());
  // 5 old lines plus 3 new ones; the first and last rows show that the old lines come first.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], ExpectedCells(old[0]));
  EXPECT_EQ(rows[7], ExpectedCells(records[2]));
}

// An existing workbook: the question, and after No the save dialog names another one.
TEST_F(ExportEndToEnd, TheWorkbookQuestionAndTheDialog) {
  const auto records = SampleRecords(4);
  station.WriteMemory(records);
  WriteFile(Workbook(), "an older workbook");
  station.WriteSiteFile(kCom, "exportToExcel=yes\n");
  SimulatedDevice sim(kCom, {"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(sim.ready());
  // Given without an extension; the test expects the workbook at "bericht.xls".
  const fs::path other = station.dir / "bericht";

  // The save dialog answer is installed on the first tick, from the user-interface thread and
  // before the question can appear.
  bool hooked = false;
  EndToEndRig::Run run = station.RunDialog(
      [&](CMERIDOXDownloadDlg& dlg, QtWindow& window, const std::wstring& status) {
        if (!hooked) {
          // Captures `other` by reference; it outlives the run.
          window.SetSaveDialogAnswer([&](const std::wstring&) { return std::optional<std::wstring>(other.wstring()); });
          hooked = true;
        }
        return DownloadEnded(dlg, window, status);
      },
      std::chrono::seconds(180),
      [](const std::wstring& text, unsigned) {
        // No only to the workbook question; every other box gets OK.
        return text.rfind(L"Excel Datei:", 0) == 0 ? static_cast<int>(ResultNo) : static_cast<int>(ResultOk);
      });

  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0], L"Excel Datei:\n\"" + Workbook().wstring() + L"\"\n\u00fcberschreiben?");
  // After No the existing workbook keeps its bytes, and the export goes to the name from the
  // dialog.
  EXPECT_EQ(ReadFile(Workbook()), "an older workbook") << "the old workbook stays";
  auto rows = ReadWorkbook(station.dir / "bericht.xls");
  EXPECT_EQ(rows.size(), records.size());
}

}  // namespace
}  // namespace tolvarin::test
