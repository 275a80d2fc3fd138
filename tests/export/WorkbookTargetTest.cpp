// The workbook target: its name from the text file's name, the overwrite question and the
// save dialog.
#include <gtest/gtest.h>

#include <optional>

#include "tests/export/ExportFixtures.h"
#include "tests/fakes/Fakes.h"

namespace tolvarin {
namespace {

using test::ExportRun;
using test::PrepareWorkbookTarget;

// Each test gets a dialog built over a rig whose file system is in memory, so a test makes a
// workbook exist by writing into files->files before it prepares the target.
class WorkbookTargetTest : public ::testing::Test {
 protected:
  WorkbookTargetTest() {
    auto memory = std::make_unique<test::MemoryFileSystem>();
    // Keeps a plain pointer to the memory file system before ownership moves into the rig; it
    // stays valid as long as the rig holds that object.
    files = memory.get();
    rig.files = std::move(memory);
    // Created only after rig.files is replaced, because Services() hands out files.get() and the
    // dialog must see the memory file system rather than the platform one.
    dlg = std::make_unique<CMERIDOXDownloadDlg>(rig.Services());
  }

  // Works on the fixture's shared run, so a test reads the result from run afterwards.
  void Prepare(const std::wstring& textFile) {
    run.targetName = textFile;
    PrepareWorkbookTarget(*dlg, run);
  }
  // The exact overwrite question the dialog is expected to show, with the quoted path on its own
  // line, compared character for character.
  static std::wstring Question(const std::wstring& path) {
    return L"Excel Datei:\n\"" + path + L"\"\n\u00fcberschreiben?";
  }

  test::TestRig rig;
  test::MemoryFileSystem* files = nullptr;
  std::unique_ptr<CMERIDOXDownloadDlg> dlg;
  ExportRun run;
};

// Each case uses a fresh ExportRun so nothing carries over from the case before. The memory file
// system is empty, so no workbook exists and every case must end as kWorkbookNew without a
// question or a save dialog.
TEST_F(WorkbookTargetTest, NamesTheWorkbookAfterTheTextFile) {
  struct Case {
    std::wstring textFile;
    std::wstring workbook;
  };
  // The text extension is replaced ("scan.txt" gives "scan.xls"); a name without any dot gets
  // ".xls" appended.
  const Case cases[] = {
      {L"/daten/scan.txt", L"/daten/scan.xls"},
      {L"/daten/scan_2024-05-06_07-08-09.txt", L"/daten/scan_2024-05-06_07-08-09.xls"},
      {L"/daten/scan", L"/daten/scan.xls"},
      {L"/my.data/scan", L"/my.xls"},  // the last '.' of the whole path, even in a folder name
  };
  for (const Case& c : cases) {
    ExportRun fresh;
    fresh.targetName = c.textFile;
    PrepareWorkbookTarget(*dlg, fresh);
    EXPECT_EQ(fresh.workbookPath, c.workbook);
    EXPECT_EQ(fresh.workbookMode, kWorkbookNew);
  }
  EXPECT_TRUE(rig.window.MessageBoxes().empty());
  EXPECT_TRUE(rig.window.SaveDialogFilters().empty());
}

// Preparation only decides the mode. The unchanged "old" content shows nothing was written to the
// existing workbook at this step.
TEST_F(WorkbookTargetTest, AnExistingWorkbookIsOverwrittenOnlyAfterYesAndNotTouchedYet) {
  files->files[L"/daten/scan.xls"] = "old";
  rig.window.QueueBoxAnswer(ResultYes);
  Prepare(L"/daten/scan.txt");
  EXPECT_EQ(run.workbookMode, kWorkbookReplace);
  EXPECT_EQ(run.workbookPath, L"/daten/scan.xls");
  auto boxes = rig.window.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Question(L"/daten/scan.xls"));
  // Expects Yes/No buttons with the question icon, on a box owned by the main window.
  EXPECT_EQ(boxes[0].style, static_cast<unsigned>(MsgYesNo | MsgIconQuestion));
  EXPECT_TRUE(boxes[0].owned);
  EXPECT_EQ(files->files[L"/daten/scan.xls"], "old");
}

// Answering No leads to the save dialog; its nullopt answer cancels it, and the workbook is given
// up without removing the existing file.
TEST_F(WorkbookTargetTest, NoAndACancelledDialogGiveTheWorkbookUp) {
  files->files[L"/daten/scan.xls"] = "old";
  rig.window.QueueBoxAnswer(ResultNo);
  rig.window.QueueSaveDialogAnswer(std::nullopt);
  Prepare(L"/daten/scan.txt");
  EXPECT_EQ(run.workbookMode, kWorkbookGivenUp);
  EXPECT_EQ(rig.window.SaveDialogFilters(), std::vector<std::wstring>{L"Excel Dateien (*.xls)|*.xls||"});
  EXPECT_TRUE(files->removed.empty());
}

// Scripted answers: No to the first question, "/daten/bericht" (without an extension) from the
// save dialog, then Yes to a second question. When bericht.xls does not exist, only one box
// appears, the queued Yes is never used and the mode is New. When it exists, a second question
// names it and Yes gives Replace.
TEST_F(WorkbookTargetTest, ANameFromTheDialogGetsTheExtensionAndIsAskedAboutWhenItExists) {
  struct Case {
    bool chosenExists;
    int expectedMode;
    std::size_t expectedQuestions;
  };
  const Case cases[] = {{false, kWorkbookNew, 1}, {true, kWorkbookReplace, 2}};
  for (const Case& c : cases) {
    // Each case builds its own rig and dialog because the file system contents differ per case,
    // and the fixture's dialog is bound to the fixture's rig.
    test::TestRig rig2;
    auto memory = std::make_unique<test::MemoryFileSystem>();
    memory->files[L"/daten/scan.xls"] = "old";
    if (c.chosenExists) memory->files[L"/daten/bericht.xls"] = "other";
    rig2.files = std::move(memory);
    CMERIDOXDownloadDlg dialog(rig2.Services());
    rig2.window.QueueBoxAnswer(ResultNo);
    rig2.window.QueueSaveDialogAnswer(std::wstring(L"/daten/bericht"));
    rig2.window.QueueBoxAnswer(ResultYes);
    ExportRun fresh;
    fresh.targetName = L"/daten/scan.txt";
    PrepareWorkbookTarget(dialog, fresh);
    EXPECT_EQ(fresh.workbookPath, L"/daten/bericht.xls");
    EXPECT_EQ(fresh.workbookMode, c.expectedMode);
    auto boxes = rig2.window.MessageBoxes();
    ASSERT_EQ(boxes.size(), c.expectedQuestions);
    if (c.chosenExists) {
      EXPECT_EQ(boxes[1].text, Question(L"/daten/bericht.xls"));
    }
  }
}

}  // namespace
}  // namespace tolvarin
