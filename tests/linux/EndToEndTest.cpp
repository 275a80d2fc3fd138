// An unattended station end to end: Tolvarin.ini presets and locks the program, which finds the
// simulated device, downloads every record, replaces the file and empties the device.
#include <QApplication>
#include <gtest/gtest.h>
#include <regex>

#include "tests/linux/EndToEndRig.h"
#include "ui/Window_qt.h"

namespace tolvarin::test {
namespace {

namespace fs = std::filesystem;

// Registers the Qt application environment with googletest, so one QApplication exists for every
// test of this program; the pointer is kept only so that the call runs during static
// initialization.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment("tolvarin_tests_end_to_end"));

// The port for both the simulator and Tolvarin.ini; the expected status texts below end in
// "COM-Port 41", so they must change with it.
constexpr int kCom = 41;

// rfind from position 0 can only match at index 0, so this answers "starts with" without searching
// the rest of the text.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The worker has ended and written its final status.
bool DownloadEnded(CMERIDOXDownloadDlg& dlg, QtWindow&, const std::wstring& status) {
  // The progress text " Download (i/n)" also starts with " Download", so only the idle session and
  // the collected worker thread separate a final status from a progress one.
  return !dlg.Download().Busy() && !dlg.Download().WorkerAlive() &&
         (StartsWith(status, L" Download") || StartsWith(status, L" Keine Daten"));
}

// Builds the failure message of an assertion from every kept status and message box; each wide
// character is narrowed one by one.
std::string Describe(const EndToEndRig::Run& run) {
  std::string text;
  for (const auto& s : run.statuses) text += "  status: " + std::string(s.begin(), s.end()) + "\n";
  for (const auto& b : run.boxes) text += "  box: " + std::string(b.begin(), b.end()) + "\n";
  return text;
}

// 120 records, with an older file already at the target, so exactly one overwrite question comes
// up and the default answer (Yes) lets the replacement go ahead.
TEST(EndToEnd, UnattendedDownloadReplacesTheFileAndEmptiesTheDevice) {
  EndToEndRig station;
  const auto records = SampleRecords(120);
  station.WriteMemory(records);
  WriteFile(station.output, "an older download\r\n");
  station.WriteSiteFile(kCom);
  SimulatedDevice sim(kCom, {"--records", station.memory.string()});
  ASSERT_TRUE(sim.ready());

  EndToEndRig::Run run = station.RunDialog(DownloadEnded);

  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_EQ(run.lastStatus(), L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 41") << Describe(run);
  EXPECT_EQ(ReadFile(station.output), JoinLines(records));
  // After a complete transfer the simulator's memory file must be empty, not missing.
  EXPECT_EQ(ReadFile(station.memory), "") << "the device memory is deleted after the complete transfer";
  // A temporary file named after the target with ".tmp" must not remain once the target is in
  // place.
  EXPECT_FALSE(fs::exists(station.output.string() + ".tmp"));
  // The existing file was only replaced after the overwrite question (answered Yes here).
  ASSERT_EQ(run.boxes.size(), 1u) << Describe(run);
  EXPECT_EQ(run.boxes[0], L"Datei\n\"" + station.output.wstring() + L"\"\n\u00fcberschreiben?");

  // The window notes the download in the journal.
  const std::vector<CallLogEntry> journal = ReadJournal(station.journal);
  // ReadJournal folds a pending line into the attempt's next line, so one successful download
  // yields exactly one entry.
  ASSERT_EQ(journal.size(), 1u);
  const CallLogEntry& entry = journal[0];
  // googletest evaluates the streamed message only on failure, and failure means the key exists,
  // so at("problem") cannot throw here.
  EXPECT_EQ(entry.count("problem"), 0u) << entry.at("problem");
  EXPECT_EQ(entry.at("port"), "COM41");
  EXPECT_EQ(entry.at("reported"), "120");
  EXPECT_EQ(entry.at("written"), "120");
  EXPECT_EQ(entry.at("target"), station.output.string());
  // The size counts CR LF line ends, matching JoinLines' default.
  EXPECT_EQ(entry.at("size"), std::to_string(JoinLines(records).size()));
  EXPECT_EQ(entry.at("sha256"), Sha256Sum(station.output));
  EXPECT_EQ(entry.at("outcome"), "complete");
  EXPECT_EQ(entry.at("memory deleted"), "yes");
  EXPECT_EQ(entry.at("export"), "none");
  // A local time with seconds and a UTC offset, for example 2000-01-31T12:00:00+01:00.
  EXPECT_TRUE(std::regex_match(entry.at("time"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << entry.at("time");
}

// Faults on the line or in the device: the file is still every record, once each, in order.
TEST(EndToEnd, FaultsAreResumedAndEveryRecordArrivesOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  // Each case adds its options after "--records <memory>"; the case names say which fault each set
  // provokes, and every case expects the same complete file and empty memory.
  const Case cases[] = {
      {"link lost at record 57", {"--drop-at", "57", "--baud", "0"}},
      {"24 not-ready answers", {"--not-ready", "30:24", "--baud", "0"}},
      {"30 not-ready answers interrupt the pass", {"--not-ready", "30:30", "--baud", "0"}},
      {"line noise 2%", {"--noise", "0.02", "--seed", "7"}},
      {"all at once", {"--drop-at", "90", "--not-ready", "20:26", "--noise", "0.02", "--seed", "11"}},
  };
  // Each case gets a fresh folder and a new simulator on the same port; both are destroyed at the
  // end of the iteration.
  for (const Case& c : cases) {
    // Adds the case name to every failure reported in this iteration.
    SCOPED_TRACE(c.name);
    EndToEndRig station;
    const auto records = SampleRecords(150);
    station.WriteMemory(records);
    station.WriteSiteFile(kCom);
    std::vector<std::string> options = {"--records", station.memory.string()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SimulatedDevice sim(kCom, options);
    ASSERT_TRUE(sim.ready());

    // Twice the default timeout leaves room for the resumes after each fault.
    EndToEndRig::Run run = station.RunDialog(DownloadEnded, std::chrono::seconds(120));

    ASSERT_TRUE(run.finished) << Describe(run);
    EXPECT_EQ(run.lastStatus(), L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 41") << Describe(run);
    EXPECT_EQ(ReadFile(station.output), JoinLines(records));
    EXPECT_EQ(ReadFile(station.memory), "");
  }
}

TEST(EndToEnd, AppendModeKeepsTheOldLinesFirst) {
  EndToEndRig station;
  // Numbered from 500, so the new records cannot be confused with the three old ones numbered 1 to
  // 3.
  const auto records = SampleRecords(40, 500);
  station.WriteMemory(records);
  const std::string old = JoinLines(SampleRecords(3, 1));
  WriteFile(station.output, old);
  station.WriteSiteFile(kCom, "appendDataInFile=yes\n");
  SimulatedDevice sim(kCom, {"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(sim.ready());

  EndToEndRig::Run run = station.RunDialog(DownloadEnded);

  ASSERT_TRUE(run.finished) << Describe(run);
  // The old bytes stay untouched at the front, and the new records follow.
  EXPECT_EQ(ReadFile(station.output), old + JoinLines(records));
  EXPECT_TRUE(run.boxes.empty()) << "append asks no question";
}

// With addDateAndTime the file name carries the time, so the test finds the file by a pattern
// instead of by station.output.
TEST(EndToEnd, TimeStampGoesIntoTheFileName) {
  EndToEndRig station;
  const auto records = SampleRecords(10);
  station.WriteMemory(records);
  station.WriteSiteFile(kCom, "addDateAndTime=yes\n");
  SimulatedDevice sim(kCom, {"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(sim.ready());

  EndToEndRig::Run run = station.RunDialog(DownloadEnded);

  ASSERT_TRUE(run.finished) << Describe(run);
  std::vector<fs::path> written;
  // Only the station's own folder is scanned; exactly one name may match.
  for (const auto& entry : fs::directory_iterator(station.dir)) {
    if (std::regex_match(entry.path().filename().string(),
                         std::regex(R"(MERIDOXData_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)")))
      written.push_back(entry.path());
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(ReadFile(written[0]), JoinLines(records));
  EXPECT_FALSE(fs::exists(station.output)) << "the plain name stays unused";
}

// Neither state may touch the existing file, whatever the device answers.
TEST(EndToEnd, DeviceStatesWithoutATransfer) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const wchar_t* status;
  };
  const Case cases[] = {
      {"no records", {}, L" Keine Daten vorhanden. Verbunden mit MERIDOX an COM-Port 41"},
      {"switched off", {"--off"}, L" Nicht Verbunden. Kein MERIDOX gefunden!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndToEndRig station;
    // An empty memory file: in the first case the device is reached but holds nothing.
    station.WriteMemory({});
    WriteFile(station.output, "kept\r\n");
    station.WriteSiteFile(kCom);
    std::vector<std::string> options = {"--records", station.memory.string(), "--baud", "0"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SimulatedDevice sim(kCom, options);
    ASSERT_TRUE(sim.ready());

    EndToEndRig::Run run = station.RunDialog(
        [&](CMERIDOXDownloadDlg& dlg, QtWindow&, const std::wstring& status) {
          // The exact final status is required here, because DownloadEnded does not accept the
          // "not connected" text.
          return !dlg.Download().Busy() && !dlg.Download().WorkerAlive() && status == c.status;
        },
        std::chrono::seconds(40));

    // EXPECT rather than ASSERT, so that the file check still runs when the run timed out.
    EXPECT_TRUE(run.finished) << Describe(run);
    EXPECT_EQ(ReadFile(station.output), "kept\r\n");
  }
}

}  // namespace
}  // namespace tolvarin::test
