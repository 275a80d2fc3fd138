// What the worker reports about each attempt at its end: kept by the dialog and handed to the
// journal, once per attempt, whatever way the attempt ended.
#include <functional>

#include "common/Utf8.h"
#include "journal/JournalLine.h"
#include "meridox/Codes.h"
#include "tests/download/DownloadFixture.h"

namespace tolvarin::test {
namespace {

// Makes the record `index` fail once, the first time it is asked for.
void LoseRecordOnce(DownloadRig& st, int index) {
  auto lost = std::make_shared<bool>(false);
  st.rig.device.onData = [&st, index, lost](int i, char* record) {
    if (i == index && !*lost) {
      *lost = true;
      return 0;
    }
    return Deliver(st.rig.device.records, i, record);
  };
}

TEST(DownloadOutcome, EveryWayARunEndsIsReportedOnce) {
  struct Case {
    const char* name;
    std::function<void(DownloadRig&)> script;
    DownloadResult result;
    int reported, fetched, written;
    bool targetSettled;
    MemoryDeletion memory;
    ExportResult exported;
    std::wstring reason;  // "status" stands for the final status line
  };
  const Case cases[] = {
      {"complete", [](DownloadRig& st) { st.HoldRecords(3); }, DownloadResult::Complete, 3, 3, 3, true,
       MemoryDeletion::Yes, ExportResult::None, L""},
      {"complete, memory kept",
       [](DownloadRig& st) {
         st.HoldRecords(3);
         st.dlg->GetSettings().Set(Setting::DeleteMemory, 0);
       },
       DownloadResult::Complete, 3, 3, 3, true, MemoryDeletion::No, ExportResult::None, L""},
      {"deletion not confirmed",
       [](DownloadRig& st) {
         st.rig.device.records = {"A", "B"};
         st.rig.device.onCommand = [](int code, int* value, char*, char*) {
           if (code == meridox::kOpenTransfer) *value = 2;
           return code == meridox::kDeleteMemory ? 0 : meridox::kOk;
         };
       },
       DownloadResult::Complete, 2, 2, 2, true, MemoryDeletion::Unconfirmed, ExportResult::None, L""},
      {"exported",
       [](DownloadRig& st) {
         st.HoldRecords(2);
         st.dlg->GetSettings().Set(Setting::SaveAs, kSaveToFileAndWorkbook);
         st.rig.automation.installed = true;
         st.dlg->GetExport().SetExcelInstalled(true);
       },
       DownloadResult::Complete, 2, 2, 2, true, MemoryDeletion::Yes, ExportResult::Done, L""},
      {"export without the spreadsheet program",
       [](DownloadRig& st) {
         st.HoldRecords(2);
         st.dlg->GetSettings().Set(Setting::SaveAs, kSaveToFileAndWorkbook);
       },
       DownloadResult::Complete, 2, 2, 2, true, MemoryDeletion::Yes, ExportResult::Failed, L""},
      {"no records", [](DownloadRig&) {}, DownloadResult::NoRecords, 0, 0, 0, true, MemoryDeletion::No,
       ExportResult::None, L""},
      // A device that falls silent before it tells its count is not empty: it may hold every record.
      {"silent before the count",
       [](DownloadRig& st) {
         st.HoldRecords(3);
         st.rig.device.onConnected = [] { return 0; };
       },
       DownloadResult::NotComplete, 0, 0, 0, true, MemoryDeletion::No, ExportResult::None, L""},
      {"stopped before the count",
       [](DownloadRig& st) {
         st.HoldRecords(3);
         // "Trennen" as the transfer begins (the file controls are taken), before the first probe.
         st.rig.window.onEnable = [&st](int id, bool enable) {
           if (id == IDC_FILENAME && !enable && !st.dlg->Download().StopRequested()) st.dlg->OnDisconnect();
         };
       },
       DownloadResult::Stopped, 0, 0, 0, true, MemoryDeletion::No, ExportResult::None, L""},
      {"lost for good at record 4",
       [](DownloadRig& st) {
         st.HoldRecords(10);
         LoseRecordOnce(st, 4);
         st.rig.device.onInit = [](int) { return 0; };
       },
       DownloadResult::NotComplete, 10, 3, 0, true, MemoryDeletion::No, ExportResult::None, L""},
      {"stopped after record 2",
       [](DownloadRig& st) {
         st.HoldRecords(5);
         st.rig.window.onStatus = [&st](const std::wstring& text) {
           if (text == L" Download (2/5)" && !st.dlg->Download().StopRequested()) st.dlg->OnStopDownload();
         };
       },
       DownloadResult::Stopped, 5, 2, 0, true, MemoryDeletion::No, ExportResult::None, L""},
      {"no file name",
       [](DownloadRig& st) {
         st.HoldRecords(3);
         st.rig.window.SetText(IDC_FILENAME, L"  ");
       },
       DownloadResult::NotStarted, 0, 0, 0, false, MemoryDeletion::No, ExportResult::None,
       L"Bitte Dateiname eingeben."},
      {"overwrite refused, no other file chosen",
       [](DownloadRig& st) {
         st.HoldRecords(3);
         WriteBytes(st.target, "old\r\n");
         st.rig.window.QueueBoxAnswer(ResultNo);
       },
       DownloadResult::NotStarted, 0, 0, 0, false, MemoryDeletion::No, ExportResult::None,
       L"overwriting \""},
      {"temporary file refused",
       [](DownloadRig& st) {
         st.HoldRecords(3);
         st.files->faults.createTemp = true;
       },
       DownloadResult::NotStarted, 0, 0, 0, true, MemoryDeletion::No, ExportResult::None,
       L"Datei konnte nicht ge\u00f6ffnet werden."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    c.script(st);

    st.Run();

    std::optional<DownloadOutcome> kept = st.dlg->Download().LastOutcome();
    ASSERT_TRUE(kept);
    const DownloadOutcome& o = *kept;
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.reported, c.reported);
    EXPECT_EQ(o.fetched, c.fetched);
    EXPECT_EQ(o.written, c.written);
    EXPECT_EQ(o.port, 3);
    EXPECT_EQ(o.target, c.targetSettled ? st.target : L"");
    EXPECT_EQ(o.memory, c.memory);
    EXPECT_EQ(o.exported, c.exported);
    // The message's first sentence; the rest names the file and the system's reason.
    EXPECT_EQ(o.reason.substr(0, c.reason.size()), c.reason);
    EXPECT_EQ(o.reason.empty(), c.reason.empty()) << std::string(o.reason.begin(), o.reason.end());
    EXPECT_EQ(o.time.year, 2024);
    EXPECT_EQ(o.time.second, 9);

    // The status and the journal count the records alike: those that arrived.
    if (o.result == DownloadResult::NotComplete) {
      const std::wstring counts = L"(" + std::to_wstring(o.fetched) + L"/" + std::to_wstring(o.reported) + L")";
      EXPECT_NE(st.LastStatus().find(counts), std::wstring::npos) << WideToUtf8(st.LastStatus());
    }
    // The journal's last line for the attempt is the same outcome.
    std::vector<DownloadOutcome> journaled = st.rig.downloads.Outcomes();
    ASSERT_FALSE(journaled.empty());
    EXPECT_EQ(journaled.back().result, o.result);
    EXPECT_EQ(journaled.back().fetched, o.fetched);
    EXPECT_EQ(journaled.back().reason, o.reason);
    EXPECT_EQ(journaled.back().memory, o.memory);
    EXPECT_EQ(journaled.back().exported, o.exported);
  }
}

// A program ended at any moment after the target was replaced leaves a line that says the file
// is complete: the line comes before the deletion, and another before the export once the
// deletion is known; the last line of the attempt tells the end.
TEST(DownloadOutcome, TheJournalTellsOfTheReplacedTargetBeforeTheDeletionAndTheExport) {
  using M = MemoryDeletion;
  using E = ExportResult;
  struct Case {
    const char* name;
    bool deleteMemory, exportAsked;
    std::vector<std::pair<M, E>> lines;
  };
  const Case cases[] = {
      {"nothing follows", false, false, {{M::No, E::None}}},
      {"deletion", true, false, {{M::Pending, E::None}, {M::Yes, E::None}}},
      {"export", false, true, {{M::No, E::Pending}, {M::No, E::Done}}},
      {"deletion and export", true, true, {{M::Pending, E::Pending}, {M::Yes, E::Pending}, {M::Yes, E::Done}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.HoldRecords(3);
    st.dlg->GetSettings().Set(Setting::DeleteMemory, c.deleteMemory ? 1 : 0);
    if (c.exportAsked) {
      st.dlg->GetSettings().Set(Setting::SaveAs, kSaveToFileAndWorkbook);
      st.rig.automation.installed = true;
      st.dlg->GetExport().SetExcelInstalled(true);
    }
    std::size_t linesAtDeletion = 0;
    st.rig.device.onCommand = [&](int code, int* value, char*, char*) {
      if (code == meridox::kOpenTransfer) *value = 3;
      if (code == meridox::kDeleteMemory) {
        linesAtDeletion = st.rig.downloads.Outcomes().size();
        // The file is complete when the deletion goes out.
        EXPECT_EQ(ReadBytes(st.target), Lines(1, 3));
      }
      return meridox::kOk;
    };

    EXPECT_EQ(st.Run(), 3u);

    const std::vector<DownloadOutcome> journaled = st.rig.downloads.Outcomes();
    ASSERT_EQ(journaled.size(), c.lines.size());
    for (std::size_t i = 0; i < journaled.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(journaled[i].result, DownloadResult::Complete);
      EXPECT_EQ(journaled[i].written, 3);
      EXPECT_EQ(journaled[i].target, st.target);
      EXPECT_EQ(journaled[i].memory, c.lines[i].first);
      EXPECT_EQ(journaled[i].exported, c.lines[i].second);
    }
    if (c.deleteMemory) {
      EXPECT_EQ(linesAtDeletion, 1u);
    }
  }
}

// An overwrite answered No and a save dialog cancelled end the attempt without any message: the
// journal's line says so, naming the file that was kept.
TEST(DownloadOutcome, ARefusedOverwriteAndACancelledSaveDialogAreNamedInTheJournal) {
  DownloadRig st;
  st.HoldRecords(3);
  WriteBytes(st.target, "old\r\n");
  st.rig.window.QueueBoxAnswer(ResultNo);
  st.rig.window.QueueSaveDialogAnswer(std::nullopt);
  st.Run();

  ASSERT_TRUE(st.dlg->Download().LastOutcome());
  const std::string line = JournalLine(*st.dlg->Download().LastOutcome(), std::nullopt);
  const std::string outcome = "\tnot started: overwriting \"" + WideToUtf8(st.target) +
                              "\" answered No, save dialog cancelled\tno\tnone\n";
  EXPECT_TRUE(line.ends_with(outcome)) << line;
  EXPECT_EQ(ReadBytes(st.target), "old\r\n");
}

// A worker that has not ended yet has no outcome; the next attempt replaces the last one.
TEST(DownloadOutcome, TheLastAttemptIsTheOneKept) {
  DownloadRig st;
  EXPECT_FALSE(st.dlg->Download().LastOutcome());
  st.HoldRecords(2);
  st.dlg->GetSettings().Set(Setting::DeleteMemory, 0);
  st.Run();
  st.rig.window.SetText(IDC_FILENAME, L"");
  st.Run();

  ASSERT_TRUE(st.dlg->Download().LastOutcome());
  EXPECT_EQ(st.dlg->Download().LastOutcome()->result, DownloadResult::NotStarted);
  ASSERT_EQ(st.rig.downloads.Outcomes().size(), 2u);
  EXPECT_EQ(st.rig.downloads.Outcomes()[0].result, DownloadResult::Complete);
}

}  // namespace
}  // namespace tolvarin::test
