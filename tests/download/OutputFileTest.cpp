// The output file through whole download runs: naming, the overwrite question, appending, and
// what every failing file operation leaves behind.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "app/CommandLine.h"
#include "app/StationMode.h"
#include "common/Utf8.h"
#include "download/OutputFile.h"
#include "meridox/Codes.h"
#include "tests/download/DownloadFixture.h"

namespace tolvarin::test {
namespace {

using WStrings = std::vector<std::wstring>;

const std::wstring kStamp = L"_2024-03-05_07-08-09";  // the virtual clock's time
const std::wstring kNotStarted = L" Download nicht gestartet! - Verbunden mit MERIDOX an COM-Port 3";
const std::wstring kNotSaved = L"Die Daten konnten nicht gespeichert werden. Die Zieldatei bleibt unver\u00e4ndert.";
const std::wstring kCannotOpen =
    L"Datei konnte nicht ge\u00f6ffnet werden. Bitte \u00fcberpr\u00fcfen Sie die Pfadangabe und Schreibberechtigung.";

bool StartsWith(const std::wstring& text, const std::wstring& prefix) { return text.rfind(prefix, 0) == 0; }

std::wstring Question(const std::wstring& path) { return L"Datei\n\"" + path + L"\"\n\u00fcberschreiben?"; }

// The user stops while record k is on its way: the worker sees the stop before it asks for the
// next record.
void StopAtRecord(DownloadRig& st, int k) {
  st.rig.device.onData = [&st, k](int index, char* record) {
    if (index == k) st.dlg->Download().RequestStop();
    return Deliver(st.rig.device.records, index, record);
  };
}

TEST(OutputFile, TheTimeStampGoesBeforeTheLastDotAndTheFieldKeepsThePlainName) {
  struct Case {
    std::string typed;  // inside the folder, blanks around the whole path added below
    std::string written;
  };
  const Case cases[] = {
      {"out.txt", "out_2024-03-05_07-08-09.txt"},
      {"out", "out_2024-03-05_07-08-09"},
      {"a.b.txt", "a.b_2024-03-05_07-08-09.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AddDateTime, 1);
    st.rig.device.records = {"A;1", "B;2"};
    std::wstring plain = st.folder.Path(c.typed);
    std::wstring written = st.folder.Path(c.written);
    st.rig.window.SetText(IDC_FILENAME, L"  " + plain + L"\t ");

    EXPECT_EQ(st.Run(), 2u);

    EXPECT_EQ(ReadBytes(written), "A;1\r\nB;2\r\n");
    EXPECT_FALSE(PathExists(plain));
    EXPECT_EQ(st.rig.window.Text(IDC_FILENAME), plain);
    WStrings log = st.files->Log();
    EXPECT_NE(std::find(log.begin(), log.end(), L"create " + written + L".tmp"), log.end());
    EXPECT_FALSE(PathExists(written + L".tmp"));
  }
}

// The clock stepped back a second between two downloads (the repeated autumn hour, a time
// correction): the second one's stamp is the first one's. Neither an overwrite answered Yes (the
// station's --overwrite) nor No replaces the earlier download: the next free name is taken, with
// no question, and the journal names it.
TEST(OutputFile, AClockSteppingBackNeverReplacesAnEarlierTimeStampedDownload) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite answered Yes" : "overwrite answered No");
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AddDateTime, 1);
    const std::wstring first = st.folder.Path("out" + std::string("_2024-03-05_07-08-09") + ".txt");
    const std::wstring second = st.folder.Path("out_2024-03-05_07-08-09_2.txt");
    const std::wstring third = st.folder.Path("out_2024-03-05_07-08-09_3.txt");
    const std::vector<std::pair<std::vector<std::string>, std::wstring>> downloads = {
        {{"A;1", "A;2"}, first}, {{"B;1"}, second}, {{"C;1", "C;2", "C;3"}, third}};
    for (const auto& [records, name] : downloads) {
      st.rig.clock.now.second = 9;  // at 07:08:09 again, after the transfer took the clock past it
      st.rig.device.records = records;
      st.rig.window.QueueBoxAnswer(overwrite ? ResultYes : ResultNo);
      EXPECT_EQ(st.Run(), records.size());
      st.rig.clock.now.second = 10;
    }
    EXPECT_EQ(ReadBytes(first), "A;1\r\nA;2\r\n");
    EXPECT_EQ(ReadBytes(second), "B;1\r\n");
    EXPECT_EQ(ReadBytes(third), "C;1\r\nC;2\r\nC;3\r\n");
    EXPECT_TRUE(st.rig.window.MessageBoxes().empty()) << "no question for a name the user never chose";
    // A complete attempt is journaled in several lines (the replacement, then the deletion):
    // every line of an attempt names the file it wrote.
    std::vector<std::wstring> targets;
    for (const DownloadOutcome& outcome : st.rig.downloads.Outcomes())
      if (targets.empty() || targets.back() != outcome.target) targets.push_back(outcome.target);
    EXPECT_EQ(targets, (std::vector<std::wstring>{first, second, third}));
    EXPECT_EQ(st.rig.window.Text(IDC_FILENAME), st.target) << "the field keeps the plain name";
  }
}

// Appending to a time-stamped name is appending, as without the stamp: nothing is lost there.
TEST(OutputFile, AClockSteppingBackInAppendModeAppendsToTheStampedFile) {
  DownloadRig st;
  st.dlg->GetSettings().Set(Setting::AddDateTime, 1);
  st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
  const std::wstring stamped = st.folder.Path("out_2024-03-05_07-08-09.txt");
  st.rig.device.records = {"A;1"};
  EXPECT_EQ(st.Run(), 1u);
  st.rig.device.records = {"B;1"};
  EXPECT_EQ(st.Run(), 1u);
  EXPECT_EQ(ReadBytes(stamped), "A;1\r\nB;1\r\n");
  EXPECT_FALSE(PathExists(st.folder.Path("out_2024-03-05_07-08-09_2.txt")));
}

TEST(OutputFile, AppendingKeepsTheOldBytesWithoutAQuestionAndStartsOnANewLine) {
  struct Case {
    std::string old;
    std::string result;
  };
  const Case cases[] = {
      {"X;9\r\n", "X;9\r\nA;1\r\nB;2\r\n"},
      {"X;9\n", "X;9\nA;1\r\nB;2\r\n"},
      // A last line without its line end gets one, or the first record would run on in it.
      {"X;9", "X;9\r\nA;1\r\nB;2\r\n"},
      {"", "A;1\r\nB;2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
    st.rig.device.records = {"A;1", "B;2"};
    WriteBytes(st.target, c.old);

    EXPECT_EQ(st.Run(), 2u);

    EXPECT_EQ(ReadBytes(st.target), c.result);
    EXPECT_TRUE(st.rig.window.MessageBoxes().empty());
  }
}

TEST(OutputFile, AnOverwriteAnsweredYesThenStoppedLeavesTheOldFile) {
  DownloadRig st;
  st.HoldRecords(5);
  WriteBytes(st.target, "old\r\n");
  st.rig.window.QueueBoxAnswer(ResultYes);
  StopAtRecord(st, 1);

  EXPECT_EQ(st.Run(), 0u);

  EXPECT_EQ(ReadBytes(st.target), "old\r\n");
  EXPECT_FALSE(PathExists(st.target + L".tmp"));
  std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Question(st.target));
  EXPECT_EQ(boxes[0].style, static_cast<unsigned>(MsgYesNo | MsgIconQuestion));
  EXPECT_TRUE(boxes[0].owned);
  EXPECT_EQ(st.LastStatus(), L" Download (1/5)") << "a stopped run writes no final status";
}

TEST(OutputFile, AnswerNoLeadsToTheSaveDialogAndANewNameIsTestedAgain) {
  struct Case {
    const char* name;
    int addDateTime;
    std::vector<std::string> existing;
    int secondAnswer;  // to the question about out2, when there is one
    std::string written;
    std::size_t questions;
  };
  const Case cases[] = {
      {"out2 exists too", 0, {"out.txt", "out2.txt"}, ResultYes, "out2.txt", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AddDateTime, c.addDateTime);
    st.rig.device.records = {"A;1"};
    for (const std::string& name : c.existing) WriteBytes(st.folder.Path(name), "old\r\n");
    st.rig.window.QueueBoxAnswer(ResultNo);
    st.rig.window.QueueSaveDialogAnswer(st.folder.Path("out2"));
    st.rig.window.QueueBoxAnswer(c.secondAnswer);

    EXPECT_EQ(st.Run(), 1u);

    EXPECT_EQ(ReadBytes(st.folder.Path(c.written)), "A;1\r\n");
    for (const std::string& name : c.existing) {
      if (name != c.written) {
        EXPECT_EQ(ReadBytes(st.folder.Path(name)), "old\r\n") << name;
      }
    }
    EXPECT_EQ(st.rig.window.Text(IDC_FILENAME), st.folder.Path("out2.txt"));
    EXPECT_EQ(st.rig.window.SaveDialogFilters(), WStrings{L"Text Dateien (*.txt)|*.txt||"});
    std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
    ASSERT_EQ(boxes.size(), c.questions);
    EXPECT_EQ(boxes[0].text, Question(st.folder.Path(c.existing[0])));
    if (c.questions == 2) {
      EXPECT_EQ(boxes[1].text, Question(st.folder.Path("out2.txt")));
    }
  }
}

TEST(OutputFile, ARunWithoutATargetDoesNotStart) {
  struct Case {
    const char* name;
    std::wstring field;  // "*" stands for the existing out.txt, whose question is answered No
    int saveAs;
    std::wstring box;
    std::wstring status;
  };
  const Case cases[] = {
      {"empty name", L" \t ", kSaveToFile, L"Bitte Dateiname eingeben.", kNotStarted},
      {"empty name, workbook wanted", L"", kSaveToFileAndWorkbook, L"Bitte Dateiname eingeben.",
       L" Download und Excel-Export nicht gestartet! - Verbunden mit MERIDOX an COM-Port 3"},
      {"save dialog cancelled", L"*", kSaveToFile, L"", kNotStarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::SaveAs, c.saveAs);
    st.HoldRecords(2);
    WriteBytes(st.target, "old\r\n");
    if (c.field == L"*") {
      st.rig.window.QueueBoxAnswer(ResultNo);
      st.rig.window.QueueSaveDialogAnswer(std::nullopt);
    } else {
      st.rig.window.SetText(IDC_FILENAME, c.field);
    }

    EXPECT_EQ(st.Run(), 0u);

    std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
    if (c.box.empty()) {
      ASSERT_EQ(boxes.size(), 1u);  // the question only
      EXPECT_EQ(boxes[0].style, static_cast<unsigned>(MsgYesNo | MsgIconQuestion));
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].style, static_cast<unsigned>(MsgOk | MsgIconWarning));
      EXPECT_TRUE(boxes[0].owned);
    }
    EXPECT_EQ(st.Statuses(), WStrings{c.status});
    EXPECT_TRUE(st.rig.device.Calls().empty());
    EXPECT_EQ(ReadBytes(st.target), "old\r\n");
    EXPECT_FALSE(PathExists(st.target + L".tmp"));
    EXPECT_TRUE(st.rig.window.Enabled(IDC_DOWNLOAD));
    EXPECT_TRUE(st.rig.window.TimerActive(TIMER_CONNECTION_WATCH));
  }
}

#ifndef _WIN32
// Only the platform can say whether a long name exists: where such names work, an existing
// file must not be taken for a new one and replaced without a question.
TEST(OutputFile, ALongNameThatExistsIsAppendedTo) {
  DownloadRig st;
  st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
  st.rig.device.records = {"A;1"};
  fs::path folder = st.folder.path();
  while (folder.native().size() < 300) folder /= std::string(60, 'd');
  fs::create_directories(folder);
  std::wstring longName = (folder / "out.txt").wstring();
  WriteBytes(longName, "old\r\n");
  st.rig.window.SetText(IDC_FILENAME, longName);

  EXPECT_EQ(st.Run(), 1u);
  EXPECT_EQ(ReadBytes(longName), "old\r\nA;1\r\n");
}
#endif

// ---- Failing file operations: never silent, never reported as success ----

struct FailureCase {
  const char* name;
  Faults faults;
  std::wstring messageStart;
  std::string target;  // what the target holds afterwards ("old\r\n" before)
  bool tempLeft;
  std::vector<int> requested;  // records fetched
  std::wstring status;
};

std::vector<int> Range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

const std::wstring kChangedStatus =
    L" Download nicht gespeichert, Datei von anderem Programm ver\u00e4ndert! - Verbunden mit MERIDOX an COM-Port 3";

// The status of a run that ended with `arrived` records in the temporary file.
std::wstring Incomplete(int arrived) {
  return L" Download nicht abgeschlossen (" + std::to_wstring(arrived) +
         L"/5)! - Verbunden mit MERIDOX an COM-Port 3";
}

TEST(OutputFile, AFileThatCannotBeSavedEndsTheRunWithAMessage) {
  const std::string old = "old\r\n";
  const std::string replaced = "old\r\n" + Lines(1, 5);  // append mode
  const std::wstring kTempLeft = L"Die tempor\u00e4re Datei konnte nicht gel\u00f6scht werden.";
  const std::wstring kNotConfirmed = L"Die Zieldatei wurde ersetzt, aber der Datentr\u00e4ger hat das Speichern nicht";
  const FailureCase cases[] = {
      {"write fails at the first record", Faults{.writeAt = 1}, kNotSaved, old, false, Range(1, 1), Incomplete(0)},
      {"write fails at record 4", Faults{.writeAt = 4}, kNotSaved, old, false, Range(1, 4), Incomplete(3)},
      {"sync fails", Faults{.sync = true}, kNotSaved, old, false, Range(1, 5), Incomplete(5)},
      {"replace fails", Faults{.replace = true}, kNotSaved, old, false, Range(1, 5), Incomplete(5)},
      {"replace fails and the temporary file stays", Faults{.replace = true, .discard = true}, kNotSaved, old, true,
       Range(1, 5), Incomplete(5)},
      {"replaced, but not confirmed durable", Faults{.replaceNotDurable = true}, kNotConfirmed, replaced, false,
       Range(1, 5), Incomplete(5)},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
    st.HoldRecords(5);
    WriteBytes(st.target, old);
    st.files->faults = c.faults;

    EXPECT_EQ(st.Run(), 0u);

    std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0].text, c.messageStart)) << boxes[0].text.c_str();
    EXPECT_NE(boxes[0].text.find(L"injected fault"), std::wstring::npos) << "the system's reason is shown";
    EXPECT_EQ(boxes[0].text.find(kTempLeft) != std::wstring::npos, c.tempLeft);
    EXPECT_EQ(boxes[0].style, static_cast<unsigned>(MsgOk | MsgIconWarning));
    EXPECT_TRUE(boxes[0].owned);

    EXPECT_EQ(ReadBytes(st.target), c.target);
    EXPECT_EQ(PathExists(st.target + L".tmp"), c.tempLeft);
    EXPECT_EQ(st.RequestedRecords(), c.requested);
    EXPECT_TRUE(st.CommandCalls(meridox::kDeleteMemory).empty()) << "the device memory must stay";
    EXPECT_EQ(st.LastStatus(), c.status);
    EXPECT_TRUE(st.rig.window.Enabled(IDC_DOWNLOAD));
    EXPECT_TRUE(st.rig.window.TimerActive(TIMER_CONNECTION_WATCH));
    // The target is never removed to make room: only the one replacement touches it.
    for (const std::wstring& entry : st.files->Log()) EXPECT_NE(entry, L"remove " + st.target);
  }
}

TEST(OutputFile, ATemporaryFileThatCannotBeRemovedIsReported) {
  DownloadRig st;
  st.HoldRecords(5);
  st.files->faults.discard = true;
  StopAtRecord(st, 1);

  EXPECT_EQ(st.Run(), 0u);

  std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(StartsWith(boxes[0].text, L"Die tempor\u00e4re Datei konnte nicht gel\u00f6scht werden.\n\n" +
                                            st.target + L".tmp"));
  EXPECT_FALSE(PathExists(st.target));
}

TEST(OutputFile, AnExistingTargetThatCannotBeCopiedStopsTheStart) {
  struct Case {
    const char* name;
    Faults faults;
    std::wstring message;
  };
  const std::wstring kCannotCopy = L"Die vorhandene Datei konnte nicht kopiert werden. Der Download wurde nicht gestartet.";
  const Case cases[] = {
      {"held open by a writer", Faults{.openRead = true}, kCannotCopy},
      {"reading fails", Faults{.copyRead = true}, kCannotCopy},
      {"writing the copy fails", Faults{.copyWrite = true}, kCannotCopy},
      {"the temporary file cannot be created", Faults{.createTemp = true}, kCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
    st.HoldRecords(2);
    WriteBytes(st.target, "old\r\n");
    st.files->faults = c.faults;

    EXPECT_EQ(st.Run(), 0u);

    std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0].text, c.message)) << boxes[0].text.c_str();
    EXPECT_EQ(boxes[0].style, static_cast<unsigned>(MsgOk | MsgIconWarning));
    EXPECT_EQ(st.Statuses(), WStrings{kNotStarted});
    EXPECT_TRUE(st.rig.device.Calls().empty());
    EXPECT_EQ(ReadBytes(st.target), "old\r\n");
    EXPECT_FALSE(PathExists(st.target + L".tmp"));
    for (int id : {IDC_SAVEMODE, IDC_FILENAME, IDC_BROWSE, IDC_ADDDATETIME}) EXPECT_TRUE(st.rig.window.Enabled(id));
  }
}

// A run that does not start leaves everything as it was: no device call, the target and the
// device memory untouched.
void ExpectNotStarted(DownloadRig& st, const std::wstring& message, const std::wstring& named) {
  std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
  ASSERT_FALSE(boxes.empty());
  const std::wstring& box = boxes.back().text;
  EXPECT_TRUE(StartsWith(box, message)) << box.c_str();
  EXPECT_NE(box.find(L"\n\n" + named), std::wstring::npos) << "the message names " << fs::path(named).string();
  EXPECT_EQ(boxes.back().style, static_cast<unsigned>(MsgOk | MsgIconWarning));
  EXPECT_EQ(st.LastStatus(), kNotStarted);
  EXPECT_TRUE(st.rig.device.Calls().empty());
}

// Real changes by another program, no injection: whatever it put under the target's name or
// into the temporary file during the transfer is not lost with the replacement, and a
// temporary file that does not hold what the run wrote never becomes the target.
TEST(OutputFile, WhatAnotherProgramChangesDuringTheTransferIsNotReplaced) {
  const std::wstring kTargetChanged = L"Die Zieldatei wurde w\u00e4hrend des Downloads von einem anderen Programm";
  const std::wstring kTempChanged = L"Die tempor\u00e4re Datei wurde w\u00e4hrend des Downloads von einem anderen";
  struct Case {
    const char* name;
    bool append;
    // At record 3 of 5; returns whether the other program got to change it (Windows keeps
    // every other program out of the held temporary file).
    std::function<bool(const std::wstring& target)> change;
    std::wstring message;
    std::wstring named;  // "target" or "temp"
  };
  const Case cases[] = {
      {"target replaced by a folder", false,
       [](const std::wstring& target) {
         fs::remove(fs::path(target));
         fs::create_directory(fs::path(target));
         WriteBytes((fs::path(target) / "keep.txt").wstring(), "keep");
         return true;
       },
       kTargetChanged, L"target"},
      {"a line appended to the target", true,
       [](const std::wstring& target) {
         std::ofstream out(fs::path(target), std::ios::binary | std::ios::app);
         out << "OTHER;appended\r\n";
         return out.flush().good();
       },
       kTargetChanged, L"target"},
      {"the target removed", true, [](const std::wstring& target) { return fs::remove(fs::path(target)); }, kTargetChanged,
       L"target"},
      {"the temporary file emptied", true,
       [](const std::wstring& target) {
         std::error_code error;
         fs::resize_file(fs::path(target + L".tmp"), 0, error);
         return !error;
       },
       kTempChanged, L"temp"},
      {"bytes of the temporary file overwritten", false,
       [](const std::wstring& target) {
         std::fstream io(fs::path(target + L".tmp"), std::ios::binary | std::ios::in | std::ios::out);
         io.seekp(1);
         io << "XX";
         return io.flush().good();
       },
       kTempChanged, L"temp"},
      {"bytes added to the temporary file", true,
       [](const std::wstring& target) {
         std::ofstream out(fs::path(target + L".tmp"), std::ios::binary | std::ios::app);
         out << std::string(100, 'Z');
         return out.flush().good();
       },
       kTempChanged, L"temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, c.append);
    st.HoldRecords(5);
    WriteBytes(st.target, "old\r\n");  // overwrite: the question is answered Yes
    bool changed = false;
    st.rig.device.onData = [&](int index, char* record) {
      if (index == 3) changed = c.change(st.target);
      return Deliver(st.rig.device.records, index, record);
    };
    const unsigned written = st.Run();
    if (!changed) {  // kept out: the transfer completes as if nothing had been tried
      EXPECT_EQ(written, 5u);
      EXPECT_EQ(st.CommandCalls(meridox::kDeleteMemory).size(), 1u);
      continue;
    }
    EXPECT_EQ(written, 0u);

    std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
    ASSERT_FALSE(boxes.empty());
    const std::wstring named = c.named == L"target" ? st.target : st.target + L".tmp";
    EXPECT_TRUE(StartsWith(boxes.back().text, c.message)) << boxes.back().text.c_str();
    EXPECT_TRUE(boxes.back().text.size() >= named.size() &&
                boxes.back().text.compare(boxes.back().text.size() - named.size(), named.size(), named) == 0)
        << "the message ends with the file concerned, and no stale system reason: " << boxes.back().text.c_str();
    EXPECT_FALSE(PathExists(st.target + L".tmp"));
    EXPECT_TRUE(st.CommandCalls(meridox::kDeleteMemory).empty()) << "the device keeps its records";
    EXPECT_EQ(st.LastStatus(), kChangedStatus);
    if (c.named == L"temp") {
      EXPECT_EQ(ReadBytes(st.target), "old\r\n");
    } else if (fs::is_directory(fs::path(st.target))) {
      EXPECT_EQ(ReadBytes((fs::path(st.target) / "keep.txt").wstring()), "keep");
    } else if (PathExists(st.target)) {
      EXPECT_EQ(ReadBytes(st.target), "old\r\nOTHER;appended\r\n");
    }
  }
}

const std::wstring kTraceRefused = L"Das Ablaufprotokoll wird nicht geschrieben: Die Datei ist die Zieldatei";

// The same at the start, for the target the settings name and for the journal: a file named for
// one of them is never named to the library (which writes its first line at once), and one that
// MERIDOX_TRACE gave it is turned off; also when the journal's folder is not made yet, so that
// the names alone tell. A trace file the library cannot open is said as well.
TEST(OutputFile, ATraceNamedForTheTargetOrTheProgramsOwnFilesIsLetGoAtTheStart) {
  const std::wstring kTraceNotOpened = L"Das Ablaufprotokoll wird nicht geschrieben: Die Datei kann nicht ge\u00f6ffnet";
  struct Case {
    const char* name;
    std::string file;     // the trace, in the test's folder
    bool byVariable;      // MERIDOX_TRACE names it, not the program's caller
    std::string journal;  // in the test's folder
    std::wstring box;     // the start of the one warning; empty: none, and the trace goes there
  };
  const Case cases[] = {
      {"the target", "out.txt", false, "downloads.log", kTraceRefused},
      {"the journal", "downloads.log", false, "downloads.log", kTraceRefused},
      {"the target by MERIDOX_TRACE", "out.txt", true, "downloads.log", kTraceRefused},
      {"the settings file", "Tolvarin.conf", false, "downloads.log", kTraceRefused},
      {"the site file", "site/Tolvarin.ini", false, "downloads.log", kTraceRefused},
      {"the journal, its folder not made yet", "state/Tolvarin/downloads.log", false, "state/Tolvarin/downloads.log",
       kTraceRefused},
      {"the journal by another path, its folder not made yet", "state/x/../Tolvarin/downloads.log", false,
       "state/Tolvarin/downloads.log", kTraceRefused},
      {"a file beside the journal, its folder not made yet", "state/Tolvarin/trace.log", false,
       "state/Tolvarin/downloads.log", kTraceNotOpened},
      {"a file in a folder that does not exist", "none/trace.log", false, "downloads.log", kTraceNotOpened},
      {"another file", "other.log", false, "downloads.log", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    TestRig rig;
    const std::wstring target = folder.Path("out.txt");
    const std::string trace = fs::path(folder.Path(c.file)).string();
    rig.downloads.path = folder.Path(c.journal);
    rig.settings.path = folder.Path("Tolvarin.conf");
    rig.system.working = folder.Path("site");
    rig.system.siteFile = "saveInFile=" + fs::path(target).string() + "\naddDateAndTime=no\n";
    // The scripted library opens any file but one: as a real one, a file in no folder.
    if (c.box == kTraceNotOpened) rig.device.unwritable = trace;
    CMERIDOXDownloadDlg dlg(rig.Services());
    if (c.byVariable) {
      rig.device.traceDestination = trace;
    } else {
      dlg.GetSettings().SetTraceFile(folder.Path(c.file));
    }
    rig.window.RunModal(dlg);

    std::vector<MessageBoxCall> boxes = rig.window.MessageBoxes();
    EXPECT_EQ(boxes.size(), c.box.empty() ? 0u : 1u);
    if (boxes.size() != (c.box.empty() ? 0u : 1u)) continue;
    if (!c.box.empty()) EXPECT_TRUE(StartsWith(boxes[0].text, c.box)) << WideToUtf8(boxes[0].text);
    if (c.box == kTraceRefused)
      EXPECT_TRUE(rig.device.tracesNamed.empty()) << "named to the library: " << rig.device.tracesNamed[0];
    EXPECT_EQ(rig.device.traceDestination, c.box.empty() ? trace : "");
  }
}

#ifndef _WIN32
// What another program does to the target during the transfer: a change of its details (times,
// access rights, links, attributes) or a read that puts the access time back, as backup tools and
// virus scanners do, changes no byte, and the download completes; a change of its content is
// found, the target is not replaced, and the status says why rather than counting records.
TEST(OutputFile, OnlyAChangeOfTheTargetsContentKeepsItFromBeingReplaced) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& target)> act;  // false: the system cannot do it here
    bool completes;
  };
  auto times = [](const std::string& target, bool access) {
    struct stat before {};
    if (::stat(target.c_str(), &before) != 0) return false;
    struct timespec set[2] = {before.st_atim, before.st_mtim};
    if (access) {
      set[0].tv_sec -= 3600;  // a reader put the access time back
    } else {
      set[0].tv_nsec = set[1].tv_nsec = UTIME_NOW;  // touch
    }
    return ::utimensat(AT_FDCWD, target.c_str(), set, 0) == 0;
  };
  const Case cases[] = {
      {"read, access time put back", [&](const std::string& t) { return ReadBytes(fs::path(t).wstring()) && times(t, true); },
       true},
      {"touch", [&](const std::string& t) { return times(t, false); }, true},
      {"chmod", [](const std::string& t) { return ::chmod(t.c_str(), 0640) == 0; }, true},
      {"a hard link", [](const std::string& t) { return ::link(t.c_str(), (t + ".bak").c_str()) == 0; }, true},
      {"an extended attribute", [](const std::string& t) { return ::setxattr(t.c_str(), "user.scanned", "1", 1, 0) == 0; },
       true},
      {"a line appended", [](const std::string& t) {
         std::ofstream out(t, std::ios::binary | std::ios::app);
         return (out << "X;9\r\n").flush().good();
       },
       false},
      {"truncated", [](const std::string& t) { return ::truncate(t.c_str(), 2) == 0; }, false},
      {"a byte overwritten, size and times put back", [&](const std::string& t) {
         struct stat before {};
         ::stat(t.c_str(), &before);
         std::fstream io(t, std::ios::binary | std::ios::in | std::ios::out);
         io.seekp(0);
         io << "O";
         io.close();
         struct timespec set[2] = {before.st_atim, before.st_mtim};
         return ::utimensat(AT_FDCWD, t.c_str(), set, 0) == 0;
       },
       false},
      {"replaced by a copy", [](const std::string& t) {
         fs::copy_file(t, t + ".new");
         return ::rename((t + ".new").c_str(), t.c_str()) == 0;
       },
       false},
      {"removed", [](const std::string& t) { return ::unlink(t.c_str()) == 0; }, false},
  };
  for (const Case& c : cases) {
    for (bool append : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (append ? ", appending" : ", overwriting"));
      DownloadRig st;
      st.dlg->GetSettings().Set(Setting::AppendDataInFile, append);
      st.HoldRecords(5);
      WriteBytes(st.target, "old\r\n");
      if (!append) st.rig.window.QueueBoxAnswer(ResultYes);
      const std::string target = fs::path(st.target).string();
      bool acted = false;
      st.rig.device.onData = [&](int index, char* record) {
        if (index == 3) acted = c.act(target);
        return Deliver(st.rig.device.records, index, record);
      };
      const unsigned written = st.Run();
      // A file system without user attributes leaves that row as a plain download.
      ASSERT_TRUE(acted || c.completes) << "the change was not made";
      if (c.completes) {
        EXPECT_EQ(written, 5u);
        EXPECT_EQ(ReadBytes(st.target), (append ? "old\r\n" : "") + Lines(1, 5));
        EXPECT_EQ(st.CommandCalls(meridox::kDeleteMemory).size(), 1u);
        EXPECT_TRUE(st.rig.window.MessageBoxes().size() == (append ? 0u : 1u)) << "only the overwrite question";
      } else {
        EXPECT_EQ(written, 0u);
        EXPECT_TRUE(st.CommandCalls(meridox::kDeleteMemory).empty()) << "the device keeps its records";
        EXPECT_EQ(st.LastStatus(), kChangedStatus);
        std::vector<DownloadOutcome> outcomes = st.rig.downloads.Outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, DownloadResult::NotComplete);
      }
      EXPECT_FALSE(PathExists(st.target + L".tmp"));
    }
  }
}


// The trace never goes into the data: a trace file that is the download's target (by any path or
// link), its temporary file or the journal is let go with a warning, MERIDOX_TRACE included, and
// the download goes on without a trace; any other file keeps the trace.
TEST(OutputFile, ATraceThatIsTheTargetItsTemporaryFileOrTheJournalIsLetGo) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& folder, const fs::path& target)> trace;
    bool letGo;
  };
  const Case cases[] = {
      {"the target", [](const fs::path&, const fs::path& target) { return target; }, true},
      {"the target by another path",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder / "sub");
         return folder / "sub" / ".." / "out.txt";
       },
       true},
      {"a link to the target",
       [](const fs::path& folder, const fs::path& target) {
         fs::create_symlink(target, folder / "trace.log");
         return folder / "trace.log";
       },
       true},
      {"a hard link to the target",
       [](const fs::path& folder, const fs::path& target) {
         fs::create_hard_link(target, folder / "trace.log");
         return folder / "trace.log";
       },
       true},
      {"its temporary file", [](const fs::path&, const fs::path& target) { return fs::path(target.string() + ".tmp"); },
       true},
      {"the journal", [](const fs::path& folder, const fs::path&) { return folder / "downloads.log"; }, true},
      {"another file",
       [](const fs::path& folder, const fs::path&) {
         WriteBytes((folder / "trace.log").wstring(), "trace\n");
         return folder / "trace.log";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
    st.rig.device.records = {"A;1"};
    WriteBytes(st.target, "old\r\n");
    WriteBytes(st.folder.Path("downloads.log"), "time\n");
    st.rig.downloads.path = st.folder.Path("downloads.log");
    const fs::path trace = c.trace(st.folder.path(), fs::path(st.target));
    st.rig.device.traceDestination = trace.string();
    st.dlg->Download().TraceGoesTo(trace.wstring());

    EXPECT_EQ(st.Run(), 1u);

    EXPECT_EQ(ReadBytes(st.target), "old\r\nA;1\r\n");
    std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
    if (c.letGo) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(StartsWith(boxes[0].text, kTraceRefused)) << boxes[0].text.c_str();
      EXPECT_NE(boxes[0].text.find(L"\n\n" + trace.wstring()), std::wstring::npos);
      EXPECT_EQ(st.rig.device.traceDestination, "") << "the trace is off";
      EXPECT_EQ(st.dlg->Download().TraceDestination(), L"");
      EXPECT_EQ(st.rig.system.unsetVariables, std::vector<std::string>{"MERIDOX_TRACE"});
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(st.rig.device.traceDestination, trace.string());
    }
  }
}

// A target replaced as root keeps its owner and group (and its access rights), so that the user
// it belongs to keeps access to their data.
TEST(OutputFile, AReplacedTargetKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  for (bool append : {true, false}) {
    SCOPED_TRACE(append ? "appending" : "overwriting");
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, append);
    st.rig.device.records = {"A;1"};
    WriteBytes(st.target, "old\r\n");
    const std::string target = fs::path(st.target).string();
    ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0660), 0);
    if (!append) st.rig.window.QueueBoxAnswer(ResultYes);

    EXPECT_EQ(st.Run(), 1u);

    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 8765u);
    EXPECT_EQ(after.st_mode & 07777, 0660u);
    EXPECT_EQ(ReadBytes(st.target), append ? "old\r\nA;1\r\n" : "A;1\r\n");
  }
}

// Access rights and owner that another program gives the target during the transfer are the new
// file's: read at the replacement, not when the run began.
TEST(OutputFile, RightsAndOwnerGivenDuringTheTransferAreKept) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // -1: left as the test's user made it
    gid_t group;
    bool root;    // only root can give a file away
  };
  const Case cases[] = {
      {"chmod 640", 0640, static_cast<uid_t>(-1), static_cast<gid_t>(-1), false},
      {"chmod 604", 0604, static_cast<uid_t>(-1), static_cast<gid_t>(-1), false},
      {"chown and chmod", 0660, 4321, 8765, true},
  };
  for (const Case& c : cases) {
    if (c.root && ::geteuid() != 0) continue;
    for (bool append : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (append ? ", appending" : ", overwriting"));
      DownloadRig st;
      st.dlg->GetSettings().Set(Setting::AppendDataInFile, append ? 1 : 0);
      st.HoldRecords(3);
      WriteBytes(st.target, "old\r\n");
      const std::string target = fs::path(st.target).string();
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
      if (!append) st.rig.window.QueueBoxAnswer(ResultYes);
      struct stat before {};
      ASSERT_EQ(::stat(target.c_str(), &before), 0);
      st.rig.device.onData = [&](int index, char* record) {
        if (index == 2) {
          EXPECT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
          EXPECT_EQ(::chmod(target.c_str(), c.mode), 0);
        }
        return Deliver(st.rig.device.records, index, record);
      };

      EXPECT_EQ(st.Run(), 3u);

      struct stat after {};
      ASSERT_EQ(::stat(target.c_str(), &after), 0);
      EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
      EXPECT_EQ(after.st_mode & 07777, c.mode);
      EXPECT_EQ(after.st_uid, c.owner == static_cast<uid_t>(-1) ? before.st_uid : c.owner);
      EXPECT_EQ(after.st_gid, c.group == static_cast<gid_t>(-1) ? before.st_gid : c.group);
      EXPECT_EQ(ReadBytes(st.target), (append ? "old\r\n" : "") + Lines(1, 3));
    }
  }
}
#endif

// The overwrite question is answered for the file as it stood when asked: should another
// program (or another station, appending its records) change it before the answer, nothing of
// that is replaced unseen.
TEST(OutputFile, AFileChangedWhileTheQuestionIsOpenIsNotOverwritten) {
  DownloadRig st;
  st.HoldRecords(2);
  WriteBytes(st.target, "old\r\n");
  st.rig.window.whileBoxIsOpen = [&](const std::wstring& text) {
    if (text.find(L"\u00fcberschreiben?") == std::wstring::npos) return;
    std::ofstream out(fs::path(st.target), std::ios::binary | std::ios::app);
    out << "S;1\r\n";  // another station appends its record meanwhile
  };

  EXPECT_EQ(st.Run(), 0u);

  ExpectNotStarted(st, L"Die Datei wurde von einem anderen Programm angelegt oder ver\u00e4ndert, w\u00e4hrend die Frage",
                   st.target);
  EXPECT_EQ(ReadBytes(st.target), "old\r\nS;1\r\n");
  EXPECT_FALSE(PathExists(st.target + L".tmp"));
}

// ---- What the station's surroundings put in the way ----

const std::wstring kInUse = L"Die Datei wird gerade von einem anderen Tolvarin beschrieben.";
const std::wstring kInTheWay = L"Unter dem Namen der tempor\u00e4ren Datei steht ein Verweis oder etwas anderes";

TEST(OutputFile, ATemporaryFileThatAnotherRunHoldsKeepsThisRunFromStarting) {
  for (bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "overwrite");
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, append);
    st.HoldRecords(2);
    WriteBytes(st.target, "old\r\n");
    if (!append) st.rig.window.QueueBoxAnswer(ResultYes);
    // Another station in the middle of its transfer into the same target.
    std::unique_ptr<IFileSystem> other = CreatePlatformFileSystem();
    std::unique_ptr<ITemporaryFile> held;
    ASSERT_EQ(other->CreateTemporary(st.target + L".tmp", held), TemporaryResult::Created);
    ASSERT_TRUE(held->Write("old\r\nS;1\r\n", 10));

    EXPECT_EQ(st.Run(), 0u);

    ExpectNotStarted(st, kInUse, st.target);
    EXPECT_EQ(ReadBytes(st.target), "old\r\n");
    // The other station's file is whole and still its own: it completes untouched.
    ASSERT_TRUE(held->Write("S;2\r\n", 5));
    ASSERT_TRUE(held->Sync());
    EXPECT_EQ(held->ReplaceTarget(st.target, true), ReplaceResult::Replaced);
    EXPECT_TRUE(held->Close());
    EXPECT_EQ(ReadBytes(st.target), "old\r\nS;1\r\nS;2\r\n");
  }
}

// A station waits for the file another one writes (append mode). The other one finishing lets this
// run append; a stop from outside during the wait is a stop, journaled so, not a file in use.
TEST(OutputFile, AStationWaitingForAnotherWritersFileAppendsOrIsStopped) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped during the wait" : "the other one finishes");
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
    st.dlg->Download().SetTargetWait(900);
    st.rig.device.records = {"A;1"};
    WriteBytes(st.target, "old\r\n");
    std::unique_ptr<IFileSystem> other = CreatePlatformFileSystem();
    std::unique_ptr<ITemporaryFile> held;
    ASSERT_EQ(other->CreateTemporary(st.target + L".tmp", held), TemporaryResult::Created);
    ASSERT_TRUE(held->Write("old\r\nS;1\r\n", 10));
    st.rig.clock.onSleep = [&](unsigned ms) {
      if (ms != 1000 || !held) return;  // the first second of the wait
      if (stop) {
        st.dlg->Download().RequestStop();
        return;
      }
      ASSERT_TRUE(held->Sync());
      ASSERT_EQ(held->ReplaceTarget(st.target, true), ReplaceResult::Replaced);
      held->Close();
      held.reset();
    };

    st.Run();

    const std::vector<DownloadOutcome> outcomes = st.rig.downloads.Outcomes();
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes.back().result, stop ? DownloadResult::Stopped : DownloadResult::Complete);
    EXPECT_EQ(StationExitCode(outcomes.back(), stop), stop ? kStationNotComplete : kStationComplete);
    EXPECT_TRUE(st.rig.window.MessageBoxes().empty()) << WideToUtf8(st.rig.window.MessageBoxes()[0].text);
    EXPECT_EQ(ReadBytes(st.target), stop ? "old\r\n" : "old\r\nS;1\r\nA;1\r\n");
    if (stop) EXPECT_TRUE(st.rig.device.Calls().empty());
  }
}

TEST(OutputFile, ALeftoverOfARunThatCrashedMakesWay) {
  DownloadRig st;
  st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
  st.rig.device.records = {"A;1"};
  WriteBytes(st.target, "old\r\n");
  WriteBytes(st.target + L".tmp", "old\r\nhalf a rec");

  EXPECT_EQ(st.Run(), 1u);

  EXPECT_EQ(ReadBytes(st.target), "old\r\nA;1\r\n");
  EXPECT_FALSE(PathExists(st.target + L".tmp"));
  EXPECT_TRUE(st.rig.window.MessageBoxes().empty());
}

TEST(OutputFile, AFolderUnderTheTemporaryNameStaysAndTheRunDoesNotStart) {
  DownloadRig st;
  st.HoldRecords(2);
  fs::create_directory(fs::path(st.target + L".tmp"));

  EXPECT_EQ(st.Run(), 0u);

  ExpectNotStarted(st, kInTheWay, st.target + L".tmp");
  EXPECT_TRUE(fs::is_directory(fs::path(st.target + L".tmp")));
  EXPECT_FALSE(PathExists(st.target));
}

// Something under the target's name that is no file to replace: nothing is made beside it (a
// temporary file next to a device, or one left while the message waits for an answer).
TEST(OutputFile, ATargetThatIsNoRegularFileIsLeftAloneAndNothingIsMadeBesideIt) {
  struct Case {
    const char* name;
    bool append;
    bool fifo;
  };
  std::vector<Case> cases = {{"a folder, appending", true, false}, {"a folder, overwriting", false, false}};
#ifndef _WIN32
  cases.push_back({"a pipe, appending", true, true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, c.append);
    st.HoldRecords(2);
    if (c.fifo) {
#ifndef _WIN32
      ASSERT_EQ(::mkfifo(fs::path(st.target).c_str(), 0600), 0);
#endif
    } else {
      fs::create_directory(fs::path(st.target));
    }
    bool tempWhileAsked = false;
    st.rig.window.whileBoxIsOpen = [&](const std::wstring&) { tempWhileAsked |= PathExists(st.target + L".tmp"); };

    EXPECT_EQ(st.Run(), 0u);

    ExpectNotStarted(st, L"Unter dem Dateinamen steht keine gew\u00f6hnliche Datei", st.target);
    EXPECT_FALSE(tempWhileAsked);
    EXPECT_FALSE(PathExists(st.target + L".tmp"));
  }
}

#ifndef _WIN32
TEST(OutputFile, ALinkUnderTheTemporaryNameIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool targetExists;
    bool toDevFull;
  };
  const Case cases[] = {
      {"a link to another file, new target", false, false},
      {"a link to another file, existing target", true, false},
      {"a link to /dev/full", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
    st.HoldRecords(3);
    if (c.targetExists) WriteBytes(st.target, "old\r\n");
    std::wstring victim = st.folder.Path("victim.txt");
    WriteBytes(victim, "precious\r\n");
    const fs::path pointsTo = c.toDevFull ? fs::path("/dev/full") : fs::path(victim);
    fs::create_symlink(pointsTo, fs::path(st.target + L".tmp"));

    EXPECT_EQ(st.Run(), 0u);

    ExpectNotStarted(st, kInTheWay, st.target + L".tmp");
    EXPECT_EQ(ReadBytes(victim), "precious\r\n");
    EXPECT_EQ(fs::read_symlink(fs::path(st.target + L".tmp")), pointsTo) << "the link stays as it was";
    if (c.targetExists) {
      EXPECT_EQ(ReadBytes(st.target), "old\r\n");
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(fs::path(st.target))));
    } else {
      EXPECT_FALSE(PathExists(st.target));
    }
  }
}

TEST(OutputFile, ATargetThatIsALinkStaysALinkAndTheFileItNamesGetsTheRecords) {
  DownloadRig st;
  st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
  st.rig.device.records = {"A;1"};
  fs::create_directory(st.folder.path() / "data");
  std::wstring real = (st.folder.path() / "data" / "real.txt").wstring();
  WriteBytes(real, "old\r\n");
  fs::create_symlink("data/real.txt", fs::path(st.target));

  EXPECT_EQ(st.Run(), 1u);

  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fs::path(st.target))));
  EXPECT_EQ(ReadBytes(real), "old\r\nA;1\r\n");
  EXPECT_FALSE(PathExists(st.target + L".tmp"));
  EXPECT_FALSE(PathExists(real + L".tmp"));
}

TEST(OutputFile, ATargetThatIsALinkToNothingDoesNotStart) {
  DownloadRig st;
  st.HoldRecords(1);
  fs::create_symlink(st.folder.path() / "gone.txt", fs::path(st.target));
  st.rig.window.QueueBoxAnswer(ResultYes);  // the link exists: the overwrite question comes first

  EXPECT_EQ(st.Run(), 0u);

  ExpectNotStarted(st, L"Die Datei ist ein Verweis, der auf keine vorhandene Datei zeigt.", st.target);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fs::path(st.target))));
  EXPECT_FALSE(PathExists(st.folder.Path("gone.txt")));
}

// The journal, the settings file and the site file are the program's own: a target that is one
// of them (whatever the path or link) would get records mixed into it, which the journal's
// rotation or the settings saved at close drop later. Nothing is fetched, and the file stays.
TEST(OutputFile, ATargetThatIsTheProgramsOwnFileDoesNotStart) {
  struct Case {
    const char* name;
    std::string own;     // the program's file, in the test's folder; empty: none is the target
    std::string target;  // as named, in the test's folder
    bool link;           // the target is a link to the program's file
  };
  const Case cases[] = {
      {"the journal", "downloads.log", "downloads.log", false},
      {"the settings file, through a link", "Tolvarin.conf", "out.txt", true},
      {"the site file, by another path", "site/Tolvarin.ini", "site/../site/./Tolvarin.ini", false},
      {"another file", "", "out.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.HoldRecords(1);
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
    fs::create_directory(st.folder.path() / "site");
    st.rig.downloads.path = st.folder.Path("downloads.log");
    st.rig.settings.path = st.folder.Path("Tolvarin.conf");
    st.rig.system.working = st.folder.Path("site");
    const std::string kept = "time\tport\r\nmine=1\r\n";
    for (const char* own : {"downloads.log", "Tolvarin.conf", "site/Tolvarin.ini"}) WriteBytes(st.folder.Path(own), kept);
    const std::wstring target = st.folder.Path(c.target);
    if (c.link) fs::create_symlink(fs::path(st.folder.Path(c.own)), fs::path(target));
    st.rig.window.SetText(IDC_FILENAME, target);

    const unsigned fetched = st.Run();

    if (c.own.empty()) {
      EXPECT_EQ(fetched, 1u);
      EXPECT_EQ(ReadBytes(target), "R1\r\n");
    } else {
      EXPECT_EQ(fetched, 0u);
      ExpectNotStarted(st, L"Die Datei ist das Protokoll der Downloads, die Einstellungsdatei oder die Standortdatei",
                       target);
      EXPECT_FALSE(PathExists(st.folder.Path(c.own) + L".tmp"));
    }
    for (const char* own : {"downloads.log", "Tolvarin.conf", "site/Tolvarin.ini"}) EXPECT_EQ(ReadBytes(st.folder.Path(own)), kept) << own;
  }
}

// The new file keeps the old one's access rights (a private file stays private), and a file
// nobody may write to is one its owner wants kept: it is not replaced.
TEST(OutputFile, TheTargetsAccessRightsAreKeptAndAReadOnlyTargetIsNotReplaced) {
  struct Case {
    fs::perms mode;
    bool replaced;
  };
  const Case cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write, true},
      {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, true},
      {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    DownloadRig st;
    st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
    st.rig.device.records = {"A;1"};
    WriteBytes(st.target, "old\r\n");
    fs::permissions(fs::path(st.target), c.mode);

    EXPECT_EQ(st.Run(), c.replaced ? 1u : 0u);

    EXPECT_EQ(fs::status(fs::path(st.target)).permissions(), c.mode);
    if (c.replaced) {
      EXPECT_EQ(ReadBytes(st.target), "old\r\nA;1\r\n");
    } else {
      ExpectNotStarted(st, L"Die Datei ist schreibgesch\u00fctzt.", st.target);
      EXPECT_EQ(ReadBytes(st.target), "old\r\n");
      EXPECT_FALSE(PathExists(st.target + L".tmp"));
    }
  }
}

// A name that fits while its temporary name would not: a shorter temporary name, the same for
// every run into that target.
TEST(OutputFile, ATargetWhoseTemporaryNameWouldBeTooLongIsStillWritten) {
  DownloadRig st;
  st.rig.device.records = {"A;1", "B;2"};
  std::wstring target = st.folder.Path(std::string(250, 'n') + ".txt");  // 254 bytes
  st.rig.window.SetText(IDC_FILENAME, target);

  EXPECT_EQ(st.Run(), 2u);

  EXPECT_EQ(ReadBytes(target), "A;1\r\nB;2\r\n");
  std::wstring temp = TemporaryName(*st.files, target);
  EXPECT_TRUE(st.files->NameFits(temp));
  EXPECT_NE(temp, target + L".tmp");
  EXPECT_EQ(fs::path(temp).parent_path(), st.folder.path());
  WStrings log = st.files->Log();
  EXPECT_NE(std::find(log.begin(), log.end(), L"create " + temp), log.end());
  EXPECT_EQ(std::distance(fs::directory_iterator(st.folder.path()), fs::directory_iterator()), 1)
      << "nothing left beside the target";

  // Each long target keeps its own temporary name; a name that fits keeps the plain ".tmp".
  EXPECT_EQ(TemporaryName(*st.files, target), temp);
  EXPECT_NE(TemporaryName(*st.files, st.folder.Path(std::string(250, 'n') + ".dat")), temp);
  EXPECT_EQ(TemporaryName(*st.files, st.folder.Path("out.txt")), st.folder.Path("out.txt.tmp"));
}
#endif

TEST(CopyFileContents, CopiesEveryByteAndTellsHowTheSourceEnds) {
  TempFolder folder;
  std::unique_ptr<IFileSystem> files = CreatePlatformFileSystem();
  std::string bytes;
  for (int i = 0; i < 3 * 4096 + 17; ++i) bytes.push_back(static_cast<char>(i * 7));
  struct Case {
    std::string source;
    bool endsWithoutLineFeed;
  };
  const Case cases[] = {{bytes + "x", true}, {bytes + "\n", false}, {"", false}};
  for (const Case& c : cases) {
    WriteBytes(folder.Path("source"), c.source);
    std::unique_ptr<ITemporaryFile> destination;
    ASSERT_EQ(files->CreateTemporary(folder.Path("destination"), destination), TemporaryResult::Created);
    bool endsWithoutLineFeed = !c.endsWithoutLineFeed;
    EXPECT_TRUE(CopyFileContents(*files, folder.Path("source"), *destination, &endsWithoutLineFeed));
    EXPECT_TRUE(destination->Close());
    EXPECT_EQ(ReadBytes(folder.Path("destination")), c.source);
    EXPECT_EQ(ReadBytes(folder.Path("source")), c.source);
    EXPECT_EQ(endsWithoutLineFeed, c.endsWithoutLineFeed);
    fs::remove(folder.path() / "destination");
  }

  std::unique_ptr<ITemporaryFile> other;
  ASSERT_EQ(files->CreateTemporary(folder.Path("other"), other), TemporaryResult::Created);
  EXPECT_FALSE(CopyFileContents(*files, folder.Path("missing"), *other));
}

}  // namespace
}  // namespace tolvarin::test
