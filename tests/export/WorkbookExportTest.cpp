// The workbook export against a recording stand-in for Excel.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/export/ExportFixtures.h"
#include "tests/fakes/Fakes.h"

namespace tolvarin {
namespace {

using test::ExportRun;
using test::ExportToWorkbook;

using test::AutomationCall;

// Both paths live only in the memory file system.
const std::wstring kText = L"/daten/scan.txt";
const std::wstring kBook = L"/daten/scan.xls";

class WorkbookExportTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before ownership moves into the rig, so tests can still seed and
  // inspect files afterwards. The installed flag must be set before DetectExcel, which is why the
  // missing-Excel test calls DetectExcel again after clearing it.
  WorkbookExportTest() {
    auto memory = std::make_unique<test::MemoryFileSystem>();
    files = memory.get();
    rig.files = std::move(memory);
    rig.automation.installed = true;
    dlg = std::make_unique<CMERIDOXDownloadDlg>(rig.Services());
    dlg->DetectExcel();
    run.targetName = kText;
    run.workbookPath = kBook;
    run.workbookMode = kWorkbookNew;
  }

  // Overwrites the source text and exports it with the shared run, so each call appends to the
  // same call log.
  void Export(const std::string& text) {
    files->files[kText] = text;
    ExportToWorkbook(*dlg, run);
  }
  std::vector<std::wstring>& Log() { return rig.automation.callLog->log; }
  // Returns the recorded calls of one member in the order they were made.
  std::vector<const AutomationCall*> Calls(const std::wstring& member) { return rig.automation.callLog->CallsOf(member); }
  // The cells that one "Value" put wrote: a 1 x n array of texts.
  static std::vector<std::wstring> Cells(const AutomationCall* put) {
    std::vector<std::wstring> cells;
    const auto& array = put->args.at(0).Array();
    EXPECT_EQ(array->Rows(), 1);
    for (int j = 1; j <= array->Columns(); ++j) {
      EXPECT_EQ(array->At(1, j).Type(), VariantType::Text);
      cells.push_back(array->At(1, j).Text());
    }
    return cells;
  }
  std::vector<std::wstring> Ranges() {
    std::vector<std::wstring> ranges;
    // The first argument of each Range get is the reference text, for example "A2:B2".
    for (const auto* call : Calls(L"Range")) ranges.push_back(call->args.at(0).Text());
    return ranges;
  }

  test::TestRig rig;
  test::MemoryFileSystem* files = nullptr;
  std::unique_ptr<CMERIDOXDownloadDlg> dlg;
  ExportRun run;
};

TEST_F(WorkbookExportTest, DrivesTheMembersInOrderAndReleasesEverything) {
  Export("x\r\ny;z\r\n");
  // Each row costs one Range get, its NumberFormat put, its Value put and the range's release.
  // After Quit the objects are released in the reverse order of acquisition, and the thread is
  // uninitialized last.
  const std::vector<std::wstring> expected = {
      L"InitializeThread", L"ClassFromProgId Excel.Application", L"CreateInstance",
      L"put Application.Visible", L"get Application.Workbooks", L"get Workbooks.Add", L"get Application.ActiveSheet",
      L"get Worksheet.Range", L"put Range.NumberFormat", L"put Range.Value", L"release Range",
      L"get Worksheet.Range", L"put Range.NumberFormat", L"put Range.Value", L"release Range",
      L"call Worksheet.SaveAs", L"call Application.Quit",
      L"release Worksheet", L"release Workbook", L"release Workbooks", L"release Application",
      L"UninitializeThread"};
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(Calls(L"Visible").at(0)->args.at(0).Int(), 0);
  EXPECT_EQ(Calls(L"SaveAs").at(0)->args.at(0).Text(), kBook);
  for (const auto* format : Calls(L"NumberFormat")) EXPECT_EQ(format->args.at(0).Text(), L"@");
  // "x" has one field, giving A1:A1, and "y;z" has two, giving A2:B2.
  EXPECT_EQ(Ranges(), (std::vector<std::wstring>{L"A1:A1", L"A2:B2"}));
  EXPECT_TRUE(run.exportDone);
  EXPECT_EQ(rig.window.StatusHistory().back(), L" Export nach Excel! Bitte warten.");
  EXPECT_TRUE(rig.window.MessageBoxes().empty());
}

TEST_F(WorkbookExportTest, EachLineBecomesARowAndEachFieldATextCell) {
  // The trailing ";" in "a;;c;" makes four fields (A4:D4). The empty line still takes row 5 with
  // one empty cell. Formulas stay text, and each byte 0xe4, 0xff and 0x80 becomes the character
  // with that code.
  Export("first\r\nsecond\r\na;b;c\r\na;;c;\r\n\r\n007;=1+1;=cmd|' /C calc'!A0\r\n\xe4\xff;\x80\r\n");
  EXPECT_EQ(Ranges(), (std::vector<std::wstring>{L"A1:A1", L"A2:A2", L"A3:C3", L"A4:D4", L"A5:A5", L"A6:C6",
                                                  L"A7:B7"}));
  auto values = Calls(L"Value");
  ASSERT_EQ(values.size(), 7u);
  using Texts = std::vector<std::wstring>;
  EXPECT_EQ(Cells(values[2]), (Texts{L"a", L"b", L"c"}));
  EXPECT_EQ(Cells(values[3]), (Texts{L"a", L"", L"c", L""}));
  EXPECT_EQ(Cells(values[4]), (Texts{L""}));
  EXPECT_EQ(Cells(values[5]), (Texts{L"007", L"=1+1", L"=cmd|' /C calc'!A0"}));
  EXPECT_EQ(Cells(values[6]), (Texts{L"\u00e4\u00ff", L"\u0080"}));  // each byte the character of its code
  // Every row's cells are given the text format before their values arrive.
  EXPECT_EQ(Calls(L"NumberFormat").size(), 7u);
}

// Eight lines give eight rows: row 5 ("alt;5") spans A5:B5 and row 8 ("neu;3;x") spans A8:C8.
TEST_F(WorkbookExportTest, AnAppendedFileGivesARowForEveryLineOfIt) {
  std::string text;
  for (int i = 1; i <= 5; ++i) text += "alt;" + std::to_string(i) + "\r\n";
  for (int i = 1; i <= 3; ++i) text += "neu;" + std::to_string(i) + ";x\r\n";
  Export(text);
  auto ranges = Ranges();
  ASSERT_EQ(ranges.size(), 8u);
  EXPECT_EQ(ranges[4], L"A5:B5");
  EXPECT_EQ(ranges[7], L"A8:C8");
  EXPECT_EQ(Cells(Calls(L"Value")[7]), (std::vector<std::wstring>{L"neu", L"3", L"x"}));
}

// With no Excel there is one owned warning and no automation call at all, and even in replace mode
// the old workbook keeps its content. Deleting therefore happens only after availability has been
// checked.
TEST_F(WorkbookExportTest, WithoutExcelOnlyWarnsAndLeavesAnExistingWorkbookAlone) {
  rig.automation.installed = false;
  dlg->DetectExcel();
  files->files[kBook] = "old";
  run.workbookMode = kWorkbookReplace;
  Export("a;b\r\n");
  auto boxes = rig.window.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The host names the program that is missing.
  EXPECT_EQ(boxes[0].text, rig.automation.MissingProgramText());
  EXPECT_EQ(boxes[0].style, static_cast<unsigned>(MsgOk | MsgIconWarning));
  EXPECT_TRUE(boxes[0].owned);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(files->files[kBook], "old");
  EXPECT_FALSE(run.exportDone);
}

// Replace mode removes exactly the workbook path, once.
TEST_F(WorkbookExportTest, OverwriteModeDeletesTheOldWorkbookFirst) {
  files->files[kBook] = "old";
  run.workbookMode = kWorkbookReplace;
  Export("a\r\n");
  EXPECT_EQ(files->removed, std::vector<std::wstring>{kBook});
  EXPECT_TRUE(run.exportDone);
}

// A failed delete stops the export before automation starts, and the message names the path.
TEST_F(WorkbookExportTest, AnOldWorkbookThatCannotBeDeletedStopsTheExportWithAMessage) {
  files->files[kBook] = "old";
  files->undeletable.insert(kBook);
  run.workbookMode = kWorkbookReplace;
  Export("a\r\n");
  auto boxes = rig.window.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Excel Datei:\n\"/daten/scan.xls\"\nkann nicht \u00fcberschrieben werden. Bitte "
                           L"schlie\u00dfen Sie die Datei und \u00fcberpr\u00fcfen Sie die Schreibberechtigung.");
  EXPECT_EQ(boxes[0].style, static_cast<unsigned>(MsgOk | MsgIconWarning));
  EXPECT_TRUE(Log().empty());
  EXPECT_FALSE(run.exportDone);
}

// A separate rig is needed for each case because the failing results are set on its automation. A
// failed class lookup stops before CreateInstance, a failed creation stops after it, and both
// still uninitialize the thread. The error box is not owned.
TEST_F(WorkbookExportTest, AnApplicationThatCannotBeCreatedIsReportedAndNothingIsExported) {
  struct Case {
    HResult classResult;
    HResult createResult;
    std::wstring text;
    std::vector<std::wstring> log;
  };
  const Case cases[] = {
      {hr::ClassString, hr::Ok, L"CLSIDFromProgID() failed",
       {L"InitializeThread", L"ClassFromProgId Excel.Application", L"UninitializeThread"}},
      {hr::Ok, hr::ClassNotRegistered, L"Excel not registered properly",
       {L"InitializeThread", L"ClassFromProgId Excel.Application", L"CreateInstance", L"UninitializeThread"}},
  };
  for (const Case& c : cases) {
    test::TestRig rig2;
    rig2.files = std::make_unique<test::MemoryFileSystem>();
    rig2.automation.installed = true;
    rig2.automation.classResult = c.classResult;
    rig2.automation.createResult = c.createResult;
    CMERIDOXDownloadDlg dialog(rig2.Services());
    dialog.DetectExcel();
    ExportRun fresh;
    fresh.targetName = kText;
    fresh.workbookPath = kBook;
    fresh.workbookMode = kWorkbookNew;
    ExportToWorkbook(dialog, fresh);
    auto boxes = rig2.window.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, L"Error");
    EXPECT_EQ(boxes[0].style, 0x10010u);
    EXPECT_FALSE(boxes[0].owned);
    EXPECT_EQ(rig2.automation.callLog->log, c.log);
    EXPECT_FALSE(fresh.exportDone);
  }
}

// The rig is shared, so logs and failures are reset for each case. An unreadable file writes no
// rows. Failing at byte 10 lets exactly "a;1\r\nb;2\r\n" (10 bytes) through, giving 2 rows.
// Neither case saves, but Quit and every release still happen.
TEST_F(WorkbookExportTest, ATextFileThatCannotBeReadToItsEndGivesNoWorkbook) {
  struct Case {
    bool unreadable;
    std::size_t failAt;
    std::size_t rows;
  };
  const Case cases[] = {{true, 0, 0}, {false, 10, 2}};
  for (const Case& c : cases) {
    Log().clear();
    rig.automation.callLog->calls.clear();
    files->unreadable.clear();
    files->failAt.clear();
    if (c.unreadable) files->unreadable.insert(kText);
    else files->failAt[kText] = c.failAt;
    ExportRun fresh;
    fresh.targetName = kText;
    fresh.workbookPath = kBook;
    fresh.workbookMode = kWorkbookNew;
    files->files[kText] = "a;1\r\nb;2\r\nc;3\r\n";
    ExportToWorkbook(*dlg, fresh);
    EXPECT_EQ(Calls(L"Range").size(), c.rows);
    EXPECT_TRUE(Calls(L"SaveAs").empty());
    EXPECT_EQ(Calls(L"Quit").size(), 1u);
    EXPECT_EQ(Log().back(), L"UninitializeThread");
    EXPECT_EQ(Log()[Log().size() - 2], L"release Application");
    EXPECT_FALSE(fresh.exportDone);
  }
}

// 65540 lines keep 65536 rows and report 4. Of 300 fields, 256 are kept (A1:IV1) and 44 are
// reported. A 40000-character field is cut to 32767. Every case still saves, succeeds and adds
// exactly one warning.
TEST_F(WorkbookExportTest, WhatDoesNotFitIntoTheSheetIsLeftOutWithAWarningAndNothingOverflows) {
  std::string wide;
  for (int i = 1; i <= 300; ++i) wide += (i > 1 ? ";" : "") + std::to_string(i);
  struct Case {
    std::string text;
    std::wstring lastRange;
    std::wstring warning;
  };
  std::string tall;
  for (int i = 1; i <= 65540; ++i) tall += "r" + std::to_string(i) + "\r\n";
  const std::wstring head =
      L"Die Textdatei passt nicht ganz in ein Excel-Arbeitsblatt (h\u00f6chstens 65536 Zeilen und 256 Spalten).\n";
  const std::wstring tail = L"Die Textdatei \"/daten/scan.txt\" enth\u00e4lt alle Daten.";
  const Case cases[] = {
      {tall, L"A65536:A65536", head + L"Nicht exportierte Zeilen nach Zeile 65536: 4\n" + tail},
      {wide + "\r\n", L"A1:IV1", head + L"Nicht exportierte Felder nach Spalte 256: 44\n" + tail},
      {"a;" + std::string(40000, 'x') + "\r\n", L"A1:B1",
       head + L"Gek\u00fcrzte Felder (mehr als 32767 Zeichen): 1\n" + tail},
  };
  for (const Case& c : cases) {
    rig.automation.callLog->calls.clear();
    Log().clear();
    ExportRun fresh;
    fresh.targetName = kText;
    fresh.workbookPath = kBook;
    fresh.workbookMode = kWorkbookNew;
    files->files[kText] = c.text;
    files->readPiece = 65536;
    std::size_t boxesBefore = rig.window.MessageBoxes().size();
    ExportToWorkbook(*dlg, fresh);
    EXPECT_EQ(Ranges().back(), c.lastRange);
    EXPECT_EQ(Calls(L"SaveAs").size(), 1u);
    EXPECT_TRUE(fresh.exportDone);
    auto boxes = rig.window.MessageBoxes();
    ASSERT_EQ(boxes.size(), boxesBefore + 1);
    EXPECT_EQ(boxes.back().text, c.warning);
    EXPECT_EQ(boxes.back().style, static_cast<unsigned>(MsgOk | MsgIconWarning));
    auto cells = Cells(Calls(L"Value").back());
    EXPECT_LE(cells.size(), 256u);
    for (const auto& cell : cells) EXPECT_LE(cell.size(), 32767u);
  }
  // The last Value put comes from the long-field case, whose second cell is the one that was cut.
  EXPECT_EQ(Cells(Calls(L"Value").back())[1], std::wstring(32767, L'x'));
}

TEST(WorkbookExportDeathTest, AFailingMemberEndsTheProgramWithItsMessage) {
  // The box file is removed first, so only the boxes of this run are read back from the child
  // process.
  const std::string boxes = (std::filesystem::temp_directory_path() / "tolvarin-export-death.txt").string();
  std::filesystem::remove(boxes);
  test::BoxFileWindow window(boxes);
  // The child expects exit code 0 even though std::exit(1) follows the export, so the failing
  // SaveAs must end the process inside ExportToWorkbook with code 0.
  EXPECT_EXIT(
      {
        test::TestRig rig;
        auto memory = std::make_unique<test::MemoryFileSystem>();
        memory->files[kText] = "a;b\r\n";
        rig.files = std::move(memory);
        rig.automation.installed = true;
        rig.automation.callLog->failing[L"SaveAs"] = static_cast<HResult>(0x800A03EC);
        DialogServices services = rig.Services();
        services.window = &window;
        CMERIDOXDownloadDlg dialog(services);
        dialog.DetectExcel();
        ExportRun fresh;
        fresh.targetName = kText;
        fresh.workbookPath = kBook;
        fresh.workbookMode = kWorkbookNew;
        ExportToWorkbook(dialog, fresh);
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  // The window writes each box to the file, which lets the parent see the single message the child
  // showed before exiting.
  EXPECT_EQ(window.Boxes(), std::vector<std::string>{
                                "AutoWrap()|10010|0|IDispatch::Invoke(\"SaveAs\"=00000065) failed w/err 0x800a03ec"});
  std::filesystem::remove(boxes);
}

}  // namespace
}  // namespace tolvarin
