// The station mode on the console window: the dialog run once with nobody at the controls,
// against a scripted device in virtual time, and the window without a screen it runs on.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "app/CommandLine.h"
#include "app/StationMode.h"
#include "common/Utf8.h"
#include "meridox/Codes.h"
#include "settings/SiteConfiguration.h"
#include "tests/fakes/Fakes.h"
#include "ui/Window_console.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The lines a console window printed; thread-safe.
class Printed {
 public:
  ConsoleWindow::LineOutput Output() {
    return [this](const std::string& line) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(line);
    };
  }
  Lines lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  Lines m_lines;
};

// A station with a scripted device on COM3, its site file and a fresh folder for the target.
struct StationRig {
  test::TestRig rig;
  fs::path folder;
  fs::path target;
  Printed printed;

  StationRig() {
    std::random_device random;
    do folder = fs::temp_directory_path() / ("tolvarin-stationmode-" + std::to_string(random()));
    while (!fs::create_directory(folder));
    target = folder / "out.txt";
    rig.ports.Add(3);
    rig.device.records = {"A;1", "B;2", "C;3"};
  }
  ~StationRig() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The site file: no start-up search unless extra says so, the target, the memory deleted.
  void SiteFile(const std::string& extra = "") {
    rig.system.siteFile = "searchAndConnectOnStartup=no\nautomaticDownload=no\nsaveInFile=" + target.string() +
                          "\naddDateAndTime=no\nexportToExcel=no\ndeleteMERIDOXData=yes\n" + extra;
  }

  int Run(bool overwrite, const std::function<void(StationMode&)>& meanwhile = nullptr) {
    ConsoleWindow window(printed.Output(), overwrite);
    StationMode station(rig.Services(), window, printed.Output());
    if (meanwhile) meanwhile(station);
    int code = station.Run();
    outcome = station.Outcome();
    return code;
  }

  std::optional<DownloadOutcome> outcome;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(StationMode, ConnectsDownloadsAndEndsWithTheOutcomesExitCode) {
  struct Case {
    const char* name;
    std::string site;
    std::function<void(StationRig&)> script;
    bool overwrite;
    int exitCode;
    Lines lines;
    std::string file;
  };
  const std::string old = "old\r\n";
  const std::string fetched = "A;1\r\nB;2\r\nC;3\r\n";
  const Lines search = {" MERIDOX einschalten und verbinden...", " Suche MERIDOX an COM-Port 3",
                        " Verbunden mit MERIDOX an COM-Port 3"};
  auto plus = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Lines transfer = {" Download (1/3)", " Download (2/3)", " Download (3/3)",
                          " MERIDOX Speicher wird gel\xC3\xB6scht!"};
  const Case cases[] = {
      {"searches, then presses Download", "", nullptr, false, kStationComplete,
       plus(plus(search, transfer), {" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3"}), fetched},
      {"the fixed port: Verbinden", "fixedCOMPort=3\n", nullptr, false, kStationComplete,
       plus({" MERIDOX einschalten und verbinden...", " Verbindungsaufbau mit MERIDOX an COM-Port 3",
             " Verbunden mit MERIDOX an COM-Port 3"},
            plus(transfer, {" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3"})),
       fetched},
      {"automatic download after connecting", "automaticDownload=yes\n", nullptr, false, kStationComplete,
       plus(plus(search, transfer), {" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3"}), fetched},
      {"no records", "", [](StationRig& s) { s.rig.device.records.clear(); }, false, kStationComplete,
       plus(search, {" Keine Daten vorhanden. Verbunden mit MERIDOX an COM-Port 3"}), ""},
      {"no device", "", [](StationRig& s) { s.rig.device.onConnected = [] { return 0; }; }, false,
       kStationNotStarted, {" MERIDOX einschalten und verbinden...", " Suche MERIDOX an COM-Port 3",
                            " Nicht Verbunden. Kein MERIDOX gefunden!"},
       ""},
      // Nothing is tried, and the last line says why.
      {"a fixed port this machine lacks", "fixedCOMPort=9\ndisableUI=yes\n", nullptr, false, kStationNotStarted,
       {" MERIDOX einschalten und verbinden...",
        " Nicht Verbunden. Der feste COM-Port der Standortdatei (fixedCOMPort) ist kein Port dieses Rechners, und "
        "ohne ihn wird nicht gesucht."},
       ""},
      {"existing file: No", "", [&](StationRig& s) { std::ofstream(s.target, std::ios::binary) << old; }, false,
       kStationNotStarted,
       plus(search, {"@question -> Nein", "Speichern unter: ohne Fenster keine Auswahl, abgebrochen",
                     " Download nicht gestartet! - Verbunden mit MERIDOX an COM-Port 3"}),
       old},
      {"the target is the journal", "",
       [](StationRig& s) {
         s.rig.downloads.path = s.target.wstring();
         std::ofstream(s.target, std::ios::binary) << "time\tport\r\n";
       },
       true, kStationNotStarted, {}, "time\tport\r\n"},
      {"existing file with --overwrite: Yes", "",
       [&](StationRig& s) { std::ofstream(s.target, std::ios::binary) << old; }, true, kStationComplete,
       plus(plus(plus(search, {"@question -> Ja (--overwrite)"}), transfer),
            {" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3"}),
       fetched},
      // Found by the search, silent before it tells its count: it may hold every record.
      {"silent before the count", "",
       [](StationRig& s) {
         s.rig.device.onConnected = [] {
           static int probes = 0;
           return ++probes == 1 ? 1 : 0;
         };
       },
       false, kStationNotComplete, {}, ""},
      {"lost for good", "",
       [](StationRig& s) {
         s.rig.device.onData = [](int index, char* record) {
           std::snprintf(record, 512, "R%d", index);
           return index == 2 ? 0 : 1;
         };
         s.rig.device.onInit = [](int) {
           static int inits = 0;
           return ++inits == 1 ? 1 : 0;  // the search opens the port; no reconnection does
         };
       },
       false, kStationNotComplete, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRig s;
    s.SiteFile(c.site);
    if (c.script) c.script(s);

    EXPECT_EQ(s.Run(c.overwrite), c.exitCode);

    if (!c.lines.empty()) {
      Lines expected = c.lines;
      for (std::string& line : expected) {
        if (line.rfind("@question", 0) == 0)
          line = "Frage: Datei \"" + WideToUtf8(s.target.wstring()) + "\" \xC3\xBC" "berschreiben?" + line.substr(9);
      }
      EXPECT_EQ(s.printed.lines(), expected);
    }
    EXPECT_EQ(ReadAll(s.target), c.file);
  }
}

// A site file that stands there but cannot be used (a folder, a FIFO, a file it may not read): the
// station does not start on the built-in settings, and its one line says which file and why.
TEST(StationMode, ASiteFileThatCannotBeReadStartsNothing) {
  StationRig s;
  s.rig.system.siteFile.reset();
  s.rig.system.siteFileTrouble = {true, true, L"Permission denied"};

  EXPECT_EQ(s.Run(true), kStationNotStarted);

  EXPECT_EQ(s.printed.lines(),
            Lines{"Fehler: Die Standortdatei kann nicht gelesen werden. Der Download wurde nicht gestartet, die Daten "
                  "bleiben im MERIDOX. /srv/station/Tolvarin.ini Permission denied"});
  EXPECT_TRUE(s.rig.device.Calls().empty());
  EXPECT_FALSE(s.outcome);
  EXPECT_TRUE(s.rig.downloads.Outcomes().empty());
}

// SIGTERM or SIGINT: handed to the loop, where they press "Herunterladen stoppen" once the
// transfer runs; the target stays as it was and the device keeps its records.
TEST(StationMode, AStopFromOutsideStopsTheTransferAndExitsOne) {
  StationRig s;
  s.SiteFile();
  s.rig.device.records.clear();
  for (int i = 1; i <= 20; ++i) {
    std::string record = "R";
    record += std::to_string(i);
    s.rig.device.records.push_back(record);
  }
  std::ofstream(s.target, std::ios::binary) << "old\r\n";
  StationMode* running = nullptr;
  s.rig.device.afterCall = [&](const test::DeviceCall& call) {
    // Record 5 has come: a signal comes, on a thread of its own.
    if (call.function == "data" && call.index == 5 && running) {
      std::thread([running] { running->RequestStop("SIGTERM"); }).join();
      running = nullptr;
    }
  };

  int code = s.Run(true, [&](StationMode& station) { running = &station; });

  EXPECT_EQ(code, kStationNotComplete);
  ASSERT_TRUE(s.outcome);
  EXPECT_EQ(s.outcome->result, DownloadResult::Stopped);
  EXPECT_EQ(s.outcome->memory, MemoryDeletion::No);
  EXPECT_EQ(ReadAll(s.target), "old\r\n");
  Lines lines = s.printed.lines();
  auto stop = std::find(lines.begin(), lines.end(), "SIGTERM: Herunterladen stoppen");
  ASSERT_NE(stop, lines.end());
  // The stop button's handler builds the link anew; no final status replaces its text.
  EXPECT_EQ(Lines(stop + 1, lines.end()),
            (Lines{" Verbindungsaufbau mit MERIDOX an COM-Port 3", " Verbunden mit MERIDOX an COM-Port 3"}));
}

// A signal while the device has not told its count yet (it fell silent): the station was stopped
// and the records may all be there, which is no success.
TEST(StationMode, AStopBeforeTheCountIsNoEmptyDevice) {
  StationRig s;
  s.SiteFile();
  StationMode* running = nullptr;
  bool probed = false;
  s.rig.device.afterCall = [&](const test::DeviceCall& call) {
    // The connection's probe found the device; the session reset after it is the worker's, before
    // its own first probe: the device falls silent, a signal comes.
    if (call.function == "connected") probed = true;
    if (probed && call.function == "command" && call.code == meridox::kResetSession && running) {
      s.rig.device.onConnected = [] { return 0; };
      std::thread([running] { running->RequestStop("SIGTERM"); }).join();
      running = nullptr;
    }
  };

  EXPECT_EQ(s.Run(false, [&](StationMode& station) { running = &station; }), kStationNotComplete);

  ASSERT_TRUE(s.outcome);
  EXPECT_NE(s.outcome->result, DownloadResult::NoRecords);
  EXPECT_EQ(s.outcome->memory, MemoryDeletion::No);
  EXPECT_EQ(ReadAll(s.target), "");
}

// A trace that is refused (it names the target) or that cannot be opened (its folder does not
// exist) is said in one Warnung line, and the download goes on.
TEST(StationMode, ATraceThatCannotBeWrittenIsOneWarningLine) {
  struct Case {
    const char* name;
    std::string trace;  // in the station's folder
    bool opens;         // the library could open it
    std::string warning;
  };
  const Case cases[] = {
      {"the target", "out.txt", true, "Warnung: Das Ablaufprotokoll wird nicht geschrieben: Die Datei ist die Zieldatei"},
      {"a folder that does not exist", "none/trace.log", false,
       "Warnung: Das Ablaufprotokoll wird nicht geschrieben: Die Datei kann nicht ge\xC3\xB6" "ffnet werden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRig s;
    s.SiteFile();
    const fs::path trace = s.folder / c.trace;
    if (!c.opens) s.rig.device.unwritable = trace.string();
    ConsoleWindow window(s.printed.Output(), false);
    StationMode station(s.rig.Services(), window, s.printed.Output(), trace.wstring());

    EXPECT_EQ(station.Run(), kStationComplete);

    Lines warnings;
    for (const std::string& line : s.printed.lines()) {
      if (line.find("Ablaufprotokoll") != std::string::npos) warnings.push_back(line);
    }
    EXPECT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    if (warnings.empty()) continue;
    EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
    EXPECT_EQ(ReadAll(s.target), "A;1\r\nB;2\r\nC;3\r\n");
  }
}

// --port: that port and no other, even where the site file asks for a search at start-up.
TEST(StationMode, AGivenPortIsTheOnlyOneTried) {
  StationRig s;
  s.rig.ports.Add(4);
  s.rig.ports.Add(5);
  s.SiteFile("searchAndConnectOnStartup=yes\nautomaticDownload=yes\n");

  EXPECT_EQ(s.Run(false, [](StationMode& station) { station.UsePort(5); }), kStationComplete);

  for (const test::DeviceCall& call : s.rig.device.Calls()) {
    if (call.function == "init") EXPECT_EQ(call.port, 5);
  }
  const Lines lines = s.printed.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{" MERIDOX einschalten und verbinden...", " Verbindungsaufbau mit MERIDOX an COM-Port 5",
                   " Verbunden mit MERIDOX an COM-Port 5"}));
  EXPECT_EQ(lines.back(), " Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 5");
}

// The window reads the site file's first 4096 bytes only; a station names what that leaves out.
TEST(StationMode, ASiteFileLongerThanItsFirstBytesIsWarnedOf) {
  struct Case {
    const char* name;
    std::size_t padding;  // bytes of comment lines before the last lines
    std::string warning;  // "" : none
  };
  const Case cases[] = {
      {"all read", 100, ""},
      {"the target beyond the cut", 4096,
       "Warnung: Tolvarin.ini ist l\xC3\xA4nger als 4096 Bytes; was ab Byte @ steht, gilt nicht: saveInFile, "
       "deleteMERIDOXData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRig s;
    std::string padding;
    while (padding.size() < c.padding) padding += "# " + std::string(60, '-') + "\n";
    s.SiteFile();
    const std::string head = "searchAndConnectOnStartup=no\n" + padding;
    s.rig.system.siteFile = head + "saveInFile=" + s.target.string() + "\n# a comment\ndeleteMERIDOXData=no\n";
    s.rig.device.records.clear();  // nothing is written to the default file either

    s.Run(false);

    const Lines lines = s.printed.lines();
    std::string warning = c.warning;
    const std::size_t cutLine = head.rfind('\n', kSiteFileMaxBytes - 1) + 2;  // the first byte of the cut line
    if (auto at = warning.find('@'); at != std::string::npos) warning.replace(at, 1, std::to_string(cutLine));
    const auto found = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Warnung: Tolvarin.ini", 0) == 0; });
    if (warning.empty()) {
      EXPECT_EQ(found, lines.end());
    } else {
      ASSERT_NE(found, lines.end());
      EXPECT_EQ(*found, warning);
      // The window's rule stands: the target beyond the cut is not taken.
      ASSERT_TRUE(s.outcome);
      EXPECT_NE(s.outcome->target, s.target.wstring());
    }
  }
}

// Each outcome the journal is given, as a line on standard error: what a process that has ended
// leaves to be seen.
class StderrJournal final : public IDownloadJournal {
 public:
  void Record(const DownloadOutcome& outcome) override {
    std::fprintf(stderr, "journal: result %d memory %d export %d\n", static_cast<int>(outcome.result),
                 static_cast<int>(outcome.memory), static_cast<int>(outcome.exported));
  }
};

// An automation failure of the export ends the process after its box: in the station mode the
// journal says first that the file is complete and the export failed, and the exit code is 4.
TEST(StationModeDeathTest, AnAutomationFailureOfTheExportIsJournaledAndExitsFour) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StationRig s;
        s.SiteFile("exportToExcel=yes\n");
        s.rig.automation.installed = true;
        s.rig.automation.callLog->failing[L"SaveAs"] = static_cast<HResult>(0x800A03EC);
        StderrJournal journal;
        DialogServices services = s.rig.Services();
        services.journal = &journal;
        ConsoleWindow window(s.printed.Output(), false);
        StationMode station(services, window, s.printed.Output());
        station.Run();
        std::exit(1);
      },
      ::testing::ExitedWithCode(kStationExportFailed),
      // Pending deletion and export, the deletion done, then the export failed.
      "journal: result 0 memory 3 export 3\njournal: result 0 memory 0 export 3\njournal: result 0 memory 0 export 2\n$");
}

TEST(StationMode, ExitCodes) {
  struct Case {
    std::optional<DownloadResult> result;
    bool stopped;
    int code;
    ExportResult exported = ExportResult::None;
  };
  const Case cases[] = {
      {DownloadResult::Complete, false, 4, ExportResult::Failed},
      {DownloadResult::Complete, false, 0, ExportResult::Done},
      {DownloadResult::Complete, false, 0},    {DownloadResult::Complete, true, 0},
      {DownloadResult::NoRecords, false, 0},   {DownloadResult::NotComplete, false, 1},
      {DownloadResult::Stopped, true, 1},      {DownloadResult::NotStarted, false, 2},
      {DownloadResult::NotStarted, true, 1},   {std::nullopt, false, 2},
      {std::nullopt, true, 1},
  };
  for (const Case& c : cases) {
    std::optional<DownloadOutcome> outcome;
    if (c.result) {
      outcome.emplace();
      outcome->result = *c.result;
      outcome->exported = c.exported;
    }
    EXPECT_EQ(StationExitCode(outcome, c.stopped), c.code) << static_cast<int>(c.result.value_or(DownloadResult{})) << " "
                                                          << c.stopped;
  }
}

// --port takes a port as Windows names it; anything else is no port number (on Linux a device
// path then).
TEST(CommandLine, APortIsTakenAsWindowsNamesIt) {
  const std::pair<const char*, int> cases[] = {
      {"COM3", 3},         {"com3", 3},        {"Com12", 12},  {"3", 3},   {"255", 255},
      {"\\\\.\\COM12", 12}, {"\\\\.\\com7", 7},   {"COM256", 0},  {"0", 0},   {"COM0", 0},
      {"COM03", 0},        {"03", 0},          {"COM", 0},     {"", 0},    {"COM3x", 0},
      {"\\\\.\\3", 0},      {"\\\\.\\COM", 0},    {"LPT1", 0},    {"-3", 0},  {"COM 3", 0},
      {"1000", 0},         {"/dev/ttyUSB0", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(ComPortNumber(name), number) << name;
}

struct CommandLineCase {
  Lines arguments;
  CommandLine::Action action;
  int exitCode;
  std::string folder;
  bool overwrite;
  std::string trace;
};

void ExpectParsed(CommandLine (*parse)(const std::vector<std::string>&), const std::vector<CommandLineCase>& cases) {
  for (const CommandLineCase& c : cases) {
    std::string joined;
    for (const auto& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.action, c.action);
    if (c.action == CommandLine::Action::Reject) {
      EXPECT_EQ(line.exitCode, c.exitCode);
    }
    if (c.action == CommandLine::Action::Station) {
      EXPECT_EQ(line.station.folder, c.folder);
      EXPECT_EQ(line.station.overwrite, c.overwrite);
      EXPECT_EQ(line.station.traceFile, c.trace);
    }
  }
}

TEST(CommandLine, TheFirstDoubleDashOptionDecides) {
  using A = CommandLine::Action;
  ExpectParsed(ParseCommandLine,
               {
                   {{}, A::Window, 0, "", false, ""},
                   {{"-platform", "offscreen"}, A::Window, 0, "", false, ""},
                   {{"-platform", "xcb", "--version"}, A::Version, 0, "", false, ""},
                   {{"--bogus", "--help"}, A::Reject, kBadWindowArguments, "", false, ""},
                   {{"--station"}, A::Station, 0, "", false, ""},
                   {{"--station", "/srv/st", "--overwrite", "--trace", "/tmp/t.log"}, A::Station, 0, "/srv/st", true,
                    "/tmp/t.log"},
                   {{"/srv/st", "--station", "--trace=/tmp/t.log"}, A::Station, 0, "/srv/st", false, "/tmp/t.log"},
                   {{"--trace=/tmp/t.log", "--station"}, A::Reject, kBadWindowArguments, "", false, ""},
                   {{"--station", "a", "b"}, A::Reject, kStationBadArguments, "", false, ""},
                   {{"--station", "--trace"}, A::Reject, kStationBadArguments, "", false, ""},
                   {{"--station", "--trace="}, A::Reject, kStationBadArguments, "", false, ""},
                   {{"--station", "--bogus"}, A::Reject, kStationBadArguments, "", false, ""},
                   {{"--station", "-platform"}, A::Reject, kStationBadArguments, "", false, ""},
                   {{"--station", "--help"}, A::Help, 0, "", false, ""},
               });
}

// The program that is the station mode alone takes its options without --station.
TEST(CommandLine, TheStationProgramTakesTheStationsOptionsAlone) {
  using A = CommandLine::Action;
  ExpectParsed(ParseStationCommandLine,
               {
                   {{}, A::Station, 0, "", false, ""},
                   {{"C:\\Station", "--overwrite", "--trace", "t.log"}, A::Station, 0, "C:\\Station", true, "t.log"},
                   {{"--version"}, A::Version, 0, "", false, ""},
                   {{"-h"}, A::Help, 0, "", false, ""},
                   {{"--station"}, A::Reject, kStationBadArguments, "", false, ""},
                   {{"a", "b"}, A::Reject, kStationBadArguments, "", false, ""},
                   {{"--trace"}, A::Reject, kStationBadArguments, "", false, ""},
               });
}

// A call from the worker's thread is carried out by the loop, as the user-interface thread of a
// window would: it waits for what the loop is busy with. (The stop button's reconnection counts
// on it: the worker must not end its run while the handler is building the link anew.)
TEST(ConsoleWindow, CallsFromAnotherThreadWaitForTheLoop) {
  Printed printed;
  ConsoleWindow window(printed.Output(), false);
  struct Handler final : IDialogHandler {
    ConsoleWindow* window = nullptr;
    bool OnInitDialog() override {
      window->Post([this] {
        std::thread other([this] { window->SetText(IDC_STATUS, L" from the other thread"); });
        // The loop is busy meanwhile; the other thread's text must come after this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window->SetText(IDC_STATUS, L" from the loop");
        window->Post([this, t = std::make_shared<std::thread>(std::move(other))] {
          t->join();
          window->EndDialog(0);
        });
      });
      return true;
    }
    void OnCommand(int, int) override {}
    void OnSysCommand(unsigned) override {}
    void OnTimer(int) override {}
    void OnOK() override {}
    void OnCancel() override {}
  } handler;
  handler.window = &window;

  window.RunModal(handler);

  EXPECT_EQ(printed.lines(), (Lines{" from the loop", " from the other thread"}));
}

TEST(ConsoleWindow, PrintsStatusChangesAndBoxesAsLinesAndAnswersWhatLosesNothing) {
  struct Case {
    bool overwrite;
    unsigned style;
    int answer;
    std::string line;
  };
  const Case cases[] = {
      {false, MsgYesNo | MsgIconQuestion, ResultNo, "Frage: Datei \"x\" \xC3\xBC" "berschreiben? -> Nein"},
      {true, MsgYesNo | MsgIconQuestion, ResultYes, "Frage: Datei \"x\" \xC3\xBC" "berschreiben? -> Ja (--overwrite)"},
      {false, MsgOk | MsgIconWarning, ResultOk, "Warnung: Datei \"x\" \xC3\xBC" "berschreiben?"},
      {true, MsgIconError | MsgSetForeground, ResultOk, "Fehler: Datei \"x\" \xC3\xBC" "berschreiben?"},
  };
  for (const Case& c : cases) {
    Printed printed;
    ConsoleWindow window(printed.Output(), c.overwrite);
    EXPECT_EQ(window.MessageBox(L"Datei\n\"x\"\r\n\n\u00fcberschreiben?", L"Tolvarin", c.style, true), c.answer);
    std::wstring path = L"kept";
    EXPECT_FALSE(window.SaveFileDialog(L"Text Dateien (*.txt)|*.txt||", path));
    EXPECT_EQ(path, L"kept");
    window.SetText(IDC_STATUS, L" eins");
    window.SetText(IDC_STATUS, L" eins");
    window.SetText(IDC_FILENAME, L"not printed");
    window.SetText(IDC_STATUS, L" zwei");
    EXPECT_EQ(printed.lines(), (Lines{c.line, "Speichern unter: ohne Fenster keine Auswahl, abgebrochen", " eins", " zwei"}));
  }
}

}  // namespace
}  // namespace tolvarin
