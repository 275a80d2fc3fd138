// The station mode end to end: tolvarin --station run as a program with no display of any kind
// (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) against meridox-sim, in the folder of an
// unattended station (its Tolvarin.ini: search at start-up, download, delete the memory). Each
// case is checked by its exit code, the lines it printed, what the target and the device memory
// hold afterwards, and the line it left in the journal of downloads.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/linux/EndToEndRig.h"

extern char** environ;

namespace tolvarin::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr int kCom = 41;
const std::string kConnected = " Verbunden mit MERIDOX an COM-Port 41";
const std::string kStart = " MERIDOX einschalten und verbinden...";
const std::string kSearch = " Suche MERIDOX an COM-Port 41";

Lines ReadLines(const fs::path& path) {
  std::istringstream in(ReadFile(path));
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// tolvarin --station as a child process in the station's folder, with no display; its standard
// output and error go to files.
class StationProcess {
 public:
  // output: where its standard output goes instead of the file (a pipe's end), when given;
  // name: of the files for its output, so that several may run in one folder.
  StationProcess(const EndToEndRig& station, const Lines& arguments, int output = -1, const std::string& name = "station")
      : m_out(station.dir / (name + ".out")), m_err(station.dir / (name + ".err")) {
    // Everything is made before the fork.
    std::vector<std::string> args = {TOLVARIN_PATH, "--station"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(output >= 0 ? output : out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
  }
  ~StationProcess() {
    if (m_pid > 0 && !m_ended) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  Lines Printed() const { return ReadLines(m_out); }
  Lines Errors() const { return ReadLines(m_err); }

  // The highest k of a line " Download (k/n)" printed so far, 0 before the first.
  int Progress() const {
    int highest = 0;
    for (const std::string& line : Printed()) highest = std::max(highest, ProgressIndex(std::wstring(line.begin(), line.end())));
    return highest;
  }

  // Waits until it has ended, doing each step at its moment (steps: a condition and an action,
  // each done once, in order). The exit code; -1 when it had to be killed after a minute or two.
  using Step = std::pair<std::function<bool()>, std::function<void()>>;
  int Wait(std::vector<Step> steps) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    std::size_t next = 0;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (next < steps.size() && steps[next].first()) steps[next++].second();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  pid_t pid() const { return m_pid; }

 private:
  fs::path m_out, m_err;
  pid_t m_pid = -1;
  bool m_ended = false;
};

// Every wanted line is among lines, in the order of wanted; missing names the first that is not.
bool InOrder(const Lines& lines, const Lines& wanted, std::string& missing) {
  std::size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < lines.size() && lines[at] != w) ++at;
    if (at == lines.size()) {
      missing = w;
      return false;
    }
    ++at;
  }
  return true;
}

std::string Describe(const Lines& lines) {
  std::string text;
  for (const auto& l : lines) text += "    " + l + "\n";
  return text;
}

enum class Target { Complete, Old, OldOrComplete };

TEST(StationMode, EachWayADownloadEndsHasItsExitCodeLinesAndJournalLine) {
  const std::string old = "an older download\r\n";
  struct Case {
    const char* name;
    int records;
    Lines simOptions;
    bool oldTarget;
    std::string siteExtra;
    Lines arguments;
    std::function<std::vector<StationProcess::Step>(StationProcess&, SimulatedDevice&)> steps;
    int exitCode;
    Lines lines;           // printed in this order, among others
    std::string lastLine;  // the last line printed
    Target target;
    std::string outcome;   // the journal's outcome ("" : no line), a prefix for "not started: "
    std::string memory;    // the journal's "memory deleted"
  };
  // The station's output goes to a file: of its progress, the first record's line, one at each
  // further tenth and the last are printed.
  const Case cases[] = {
      {"complete", 120, {"--baud", "0"}, false, "", {}, nullptr, 0,
       {kStart, kSearch, kConnected, " Download (1/120)", " Download (120/120)", " MERIDOX Speicher wird gel\xC3\xB6scht!"},
       " Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 41", Target::Complete, "complete", "yes"},
      {"no records", 0, {"--baud", "0"}, true, "", {"--overwrite"}, nullptr, 0, {kStart, kSearch, kConnected},
       " Keine Daten vorhanden. Verbunden mit MERIDOX an COM-Port 41", Target::Old, "no records", "no"},
      {"device off", 50, {"--baud", "0", "--off"}, true, "", {}, nullptr, 2, {kStart, kSearch},
       " Nicht Verbunden. Kein MERIDOX gefunden!", Target::Old, "", ""},
      // Past the first window of records (4096 bytes), which the device sends before it answers
      // the worker's next command: a link lost there is mended by the library, not the worker.
      {"link lost and resumed", 150, {"--baud", "0", "--drop-at", "120"}, false, "", {}, nullptr, 0,
       {kConnected, " Download (105/150)", " Verbindungsaufbau mit MERIDOX an COM-Port 41", kConnected,
        " Download (120/150)", " Download (150/150)"},
       " Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 41", Target::Complete, "complete", "yes"},
      // A device that spoils every resumed stream: the worker gives up after the fourth pass in a
      // row that brings no record, and the device keeps its records.
      {"resumed streams spoilt", 150, {"--baud", "0", "--drop-at", "120", "--fault", "stale-stream-seq"}, false, "",
       {}, nullptr, 1,
       {kConnected, " Download (105/150)", " Verbindungsaufbau mit MERIDOX an COM-Port 41", kConnected,
        " Verbindungsaufbau mit MERIDOX an COM-Port 41", kConnected, " Verbindungsaufbau mit MERIDOX an COM-Port 41",
        kConnected, " Verbindungsaufbau mit MERIDOX an COM-Port 41", kConnected},
       "@ Download nicht abgeschlossen (", Target::Old, "not complete ", "no"},
      // At the line's pace, so that the switch comes while records are still due.
      {"device off for good mid-transfer", 400, {}, true, "", {"--overwrite"},
       [](StationProcess& p, SimulatedDevice& sim) {
         return std::vector<StationProcess::Step>{{[&p] { return p.Progress() >= 30; }, [&sim] { sim.SwitchOff(); }}};
       },
       1, {kConnected, " Download (40/400)", " Verbindungsaufbau mit MERIDOX an COM-Port 41",
           " Nicht Verbunden. Kein MERIDOX gefunden!"},
       "@ Download nicht abgeschlossen (", Target::Old, "not complete ", "no"},
      {"existing target, not appended: No", 20, {"--baud", "0"}, true, "", {}, nullptr, 2,
       {kConnected, "@Frage: Datei \"", "Speichern unter: ohne Fenster keine Auswahl, abgebrochen"},
       " Download nicht gestartet! - Verbunden mit MERIDOX an COM-Port 41", Target::Old,
       "not started: overwriting \"", "no"},
      {"existing target with --overwrite: Yes", 20, {"--baud", "0"}, true, "", {"--overwrite"}, nullptr, 0,
       {kConnected, "@Frage: Datei \"", " Download (20/20)"},
       " Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 41", Target::Complete, "complete", "yes"},
      {"SIGTERM mid-transfer", 400, {}, true, "", {"--overwrite"},
       [](StationProcess& p, SimulatedDevice&) {
         return std::vector<StationProcess::Step>{
             {[&p] { return p.Progress() >= 20; }, [&p] { ::kill(p.pid(), SIGTERM); }}};
       },
       1, {kConnected, " Download (40/400)", "SIGTERM: Herunterladen stoppen",
           " Verbindungsaufbau mit MERIDOX an COM-Port 41"},
       kConnected, Target::OldOrComplete, "stopped", "no"},
      // What a closed terminal or session sends.
      {"SIGHUP mid-transfer", 400, {}, true, "", {"--overwrite"},
       [](StationProcess& p, SimulatedDevice&) {
         return std::vector<StationProcess::Step>{
             {[&p] { return p.Progress() >= 20; }, [&p] { ::kill(p.pid(), SIGHUP); }}};
       },
       1, {kConnected, " Download (40/400)", "SIGHUP: Herunterladen stoppen"}, kConnected, Target::OldOrComplete,
       "stopped", "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndToEndRig station;
    const auto records = SampleRecords(c.records);
    station.WriteMemory(records);
    if (c.oldTarget) WriteFile(station.output, old);
    station.WriteSiteFile(kCom, c.siteExtra);
    Lines options = {"--records", station.memory.string()};
    options.insert(options.end(), c.simOptions.begin(), c.simOptions.end());
    SimulatedDevice sim(kCom, options);
    ASSERT_TRUE(sim.ready());

    StationProcess process(station, c.arguments);
    const int code = process.Wait(c.steps ? c.steps(process, sim) : std::vector<StationProcess::Step>{});

    const Lines printed = process.Printed();
    EXPECT_EQ(code, c.exitCode) << Describe(printed) << Describe(process.Errors());
    Lines wanted = c.lines;
    for (std::string& w : wanted) {
      if (w.rfind("@Frage", 0) == 0) w = w.substr(1) + station.output.string() + "\" \xC3\xBC" "berschreiben?" +
                                         (c.arguments.empty() ? " -> Nein" : " -> Ja (--overwrite)");
    }
    std::string missing;
    EXPECT_TRUE(InOrder(printed, wanted, missing)) << "missing: " << missing << "\n" << Describe(printed);
    ASSERT_FALSE(printed.empty());
    if (c.lastLine.rfind("@", 0) == 0) {
      EXPECT_EQ(printed.back().rfind(c.lastLine.substr(1), 0), 0u) << printed.back();
    } else {
      EXPECT_EQ(printed.back(), c.lastLine);
    }
    EXPECT_TRUE(process.Errors().empty()) << Describe(process.Errors());

    // What the files hold: the target old or complete, the memory deleted only with it.
    const std::string target = ReadFile(station.output);
    const bool complete = target == JoinLines(records) && fs::exists(station.output);
    switch (c.target) {
      case Target::Complete: EXPECT_TRUE(complete); break;
      case Target::Old: EXPECT_EQ(target, c.oldTarget ? old : ""); break;
      case Target::OldOrComplete: EXPECT_TRUE(complete || target == old); break;
    }
    EXPECT_FALSE(fs::exists(station.output.string() + ".tmp"));
    EXPECT_EQ(ReadFile(station.memory), complete && c.records > 0 ? "" : JoinLines(records, "\n"));

    // The journal: one line for an attempt, none without a device.
    const std::vector<CallLogEntry> journal = ReadJournal(station.journal);
    if (c.outcome.empty()) {
      EXPECT_TRUE(journal.empty());
      continue;
    }
    ASSERT_EQ(journal.size(), 1u);
    const CallLogEntry& e = journal[0];
    EXPECT_EQ(e.count("problem"), 0u) << e.at("problem");
    const std::string expectedOutcome = complete && c.target == Target::OldOrComplete ? "complete" : c.outcome;
    EXPECT_EQ(e.at("outcome").rfind(expectedOutcome, 0), 0u) << e.at("outcome");
    EXPECT_EQ(e.at("port"), "COM41");
    EXPECT_EQ(e.at("memory deleted"), complete ? "yes" : c.memory);
    EXPECT_EQ(e.at("export"), "none");
    EXPECT_EQ(e.at("written"), complete ? std::to_string(c.records) : "0");
    const bool started = e.at("outcome").rfind("not started", 0) != 0;
    EXPECT_EQ(e.at("reported"), started ? std::to_string(c.records) : "0");
    EXPECT_EQ(e.at("target"), started ? station.output.string() : "");
    if (fs::exists(station.output) && started) {
      EXPECT_EQ(e.at("size"), std::to_string(target.size()));
      EXPECT_EQ(e.at("sha256"), Sha256Sum(station.output));
    } else {
      EXPECT_EQ(e.at("size"), "");
      EXPECT_EQ(e.at("sha256"), "");
    }
    if (e.at("outcome").rfind("not complete ", 0) == 0) {
      // "not complete n/N": the records that arrived, of those the device reported.
      const int arrived = std::stoi(e.at("outcome").substr(13));
      EXPECT_GE(arrived, 30);
      EXPECT_LT(arrived, c.records);
      EXPECT_EQ(e.at("outcome").substr(e.at("outcome").find('/') + 1), std::to_string(c.records));
    }
  }
}

// A stop that the station's loop cannot act on (its output is a full pipe that nobody reads, so
// every status line waits) still ends it within 10 s: the target stays as it was and the device
// keeps its records.
TEST(StationMode, ASignalEndsAStationHeldUpByItsOutputWithinTenSeconds) {
  const std::string old = "an older download\r\n";
  EndToEndRig station;
  const auto records = SampleRecords(1500);
  station.WriteMemory(records);
  WriteFile(station.output, old);
  station.WriteSiteFile(kCom);
  SimulatedDevice sim(kCom, {"--records", station.memory.string()});  // at the line's pace
  ASSERT_TRUE(sim.ready());

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  ::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
  ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
  StationProcess process(station, {"--overwrite"}, pipe[1]);
  // A writer of the test's own into the same pipe, without waiting (a description of its own, so
  // that the station's stays blocking): into a pipe its progress is thinned to a few lines, so
  // the test fills the pipe itself.
  const int filler =
      ::open(("/proc/self/fd/" + std::to_string(pipe[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  ::close(pipe[1]);

  // Read until the transfer runs, then no more.
  std::string printed;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (printed.find(" Download (1/1500)") == std::string::npos && std::chrono::steady_clock::now() < until) {
    char buffer[4096];
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n > 0) printed.append(buffer, static_cast<std::size_t>(n));
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(printed.find(" Download (1/1500)"), std::string::npos) << printed;
  while (::write(filler, "#", 1) == 1) {
  }
  ::close(filler);
  int queued = 0;
  ::ioctl(pipe[0], FIONREAD, &queued);
  EXPECT_GE(queued, 4000) << "the pipe did not fill";
  // Past the next progress line (record 150, about 2 s at the line's pace): the worker's status
  // line now waits on the pipe while the dialog's loop is held for it.
  std::this_thread::sleep_for(std::chrono::seconds(4));

  const auto signalled = std::chrono::steady_clock::now();
  ::kill(process.pid(), SIGHUP);
  const int code = process.Wait({});
  const auto took = std::chrono::steady_clock::now() - signalled;
  ::close(pipe[0]);

  EXPECT_EQ(code, 1);
  EXPECT_LE(took, std::chrono::seconds(10));
  // Ended before the replacement: nothing of the old file or of the device memory is lost.
  EXPECT_EQ(ReadFile(station.output), old);
  EXPECT_EQ(ReadFile(station.memory), JoinLines(records, "\n"));
}

// Two cradles on one machine, one target in append mode: each station connects to the port it
// was started for (one by its COM number, one by its device path), the second waits for the
// first one's file and then appends; every record arrives once and both memories are emptied.
TEST(StationMode, TwoCradlesOneTargetEachStationItsPortTheSecondWaits) {
  EndToEndRig station;
  const auto first = SampleRecords(200);
  const auto second = SampleRecords(200, 201);
  const fs::path secondMemory = station.dir / "second-memory.txt";
  station.WriteMemory(first);
  WriteFile(secondMemory, JoinLines(second, "\n"));
  // No fixed port: the command line says which.
  station.WriteSiteFile(0, "appendDataInFile=yes\nfixedCOMPort=no\n");
  // At the line's pace, so that the two transfers overlap whichever starts first.
  SimulatedDevice sim1(kCom, {"--records", station.memory.string()});
  SimulatedDevice sim2(kCom + 1, {"--records", secondMemory.string()});
  ASSERT_TRUE(sim1.ready() && sim2.ready());
  const fs::path secondTty = fs::read_symlink(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Quenbrook/ports/COM42");

  StationProcess one(station, {"--port", "COM41"}, -1, "one");
  StationProcess two(station, {"--port", secondTty.string()}, -1, "two");
  const int codeOne = one.Wait({});
  const int codeTwo = two.Wait({});

  EXPECT_EQ(codeOne, 0) << Describe(one.Printed());
  EXPECT_EQ(codeTwo, 0) << Describe(two.Printed());
  // One of them waited for the other, and said so.
  const std::string waiting = " Warte auf die Datei, die ein anderer Tolvarin beschreibt (h\xC3\xB6" "chstens 900 s)...";
  std::string missing;
  EXPECT_TRUE(InOrder(one.Printed(), {waiting}, missing) || InOrder(two.Printed(), {waiting}, missing))
      << Describe(one.Printed()) << Describe(two.Printed());
  // Each its own port only.
  for (const std::string& line : one.Printed()) EXPECT_EQ(line.find("COM-Port 42"), std::string::npos) << line;
  for (const std::string& line : two.Printed()) EXPECT_EQ(line.find("COM-Port 41"), std::string::npos) << line;
  const std::string target = ReadFile(station.output);
  EXPECT_TRUE(target == JoinLines(first) + JoinLines(second) || target == JoinLines(second) + JoinLines(first))
      << target.size() << " bytes";
  EXPECT_EQ(ReadFile(station.memory), "");
  EXPECT_EQ(ReadFile(secondMemory), "");
  const std::vector<CallLogEntry> journal = ReadJournal(station.journal);
  ASSERT_EQ(journal.size(), 2u);
  for (const CallLogEntry& e : journal) {
    EXPECT_EQ(e.at("outcome"), "complete");
    EXPECT_EQ(e.at("memory deleted"), "yes");
  }
}

// The device library's trace of every call and frame goes to the file the site file's traceFile
// key names, or the one --trace names, which stands over the key.
TEST(StationMode, TheTraceGoesWhereTheSiteFileOrTheCommandLineSays) {
  struct Case {
    const char* name;
    bool siteKey;
    bool option;
  };
  const Case cases[] = {{"the site file's key", true, false}, {"--trace", false, true}, {"both: --trace", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndToEndRig station;
    const auto records = SampleRecords(10);
    station.WriteMemory(records);
    // A relative path: from the station's folder.
    station.WriteSiteFile(kCom, c.siteKey ? "traceFile=site-trace.log\n" : "");
    SimulatedDevice sim(kCom, {"--records", station.memory.string(), "--baud", "0"});
    ASSERT_TRUE(sim.ready());

    const fs::path option = station.dir / "option-trace.log";
    StationProcess process(station, c.option ? Lines{"--trace", option.string()} : Lines{});
    EXPECT_EQ(process.Wait({}), 0) << Describe(process.Printed());

    const fs::path written = c.option ? option : station.dir / "site-trace.log";
    const std::string trace = ReadFile(written);
    for (const char* call : {"initMERIDOXDll(41, 38400", " rx DATA ", "getMERIDOXData(\"Any \", 1, 10) = 1",
                             "setMERIDOXCommand(\"Any \", 33, "})
      EXPECT_NE(trace.find(call), std::string::npos) << call << " is not in " << written;
    EXPECT_FALSE(fs::exists(c.option ? station.dir / "site-trace.log" : option));
  }
}

// Needs root for a private tmpfs mounted read-only.
class StationModeOnReadOnlyDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted() || !disk.Remount("size=64k", MS_RDONLY)) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  EndToEndRig station;
  PrivateDisk disk{station.dir / "disk", "size=64k"};
};

// The target's folder is read-only: nothing starts, the device keeps its records, and the
// journal says why.
TEST_F(StationModeOnReadOnlyDisk, AReadOnlyTargetFolderStartsNothing) {
  const auto records = SampleRecords(20);
  station.WriteMemory(records);
  const fs::path target = disk.path() / "out.txt";
  station.WriteSiteFile(kCom, "saveInFile=" + target.string() + "\n");
  SimulatedDevice sim(kCom, {"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(sim.ready());

  StationProcess process(station, {});
  EXPECT_EQ(process.Wait({}), 2);

  const Lines printed = process.Printed();
  ASSERT_GE(printed.size(), 2u);
  EXPECT_EQ(printed[printed.size() - 2].rfind("Warnung: Datei konnte nicht ge\xC3\xB6" "ffnet werden.", 0), 0u)
      << Describe(printed);
  EXPECT_NE(printed[printed.size() - 2].find("Read-only file system"), std::string::npos);
  EXPECT_EQ(printed.back(), " Download nicht gestartet! - Verbunden mit MERIDOX an COM-Port 41");
  EXPECT_EQ(ReadFile(station.memory), JoinLines(records, "\n"));
  const std::vector<CallLogEntry> journal = ReadJournal(station.journal);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].at("outcome").rfind("not started: Datei konnte nicht ge\xC3\xB6" "ffnet werden.", 0), 0u)
      << journal[0].at("outcome");
  EXPECT_EQ(journal[0].at("memory deleted"), "no");
}

// The journal's folder is read-only: the download is not harmed, and standard error has one line.
TEST_F(StationModeOnReadOnlyDisk, AJournalThatCannotBeWrittenLeavesTheDownloadUnharmed) {
  const auto records = SampleRecords(40);
  station.WriteMemory(records);
  station.WriteSiteFile(kCom);
  ::setenv("XDG_STATE_HOME", disk.path().c_str(), 1);
  SimulatedDevice sim(kCom, {"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(sim.ready());

  StationProcess process(station, {});
  EXPECT_EQ(process.Wait({}), 0);

  EXPECT_EQ(process.Printed().back(), " Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 41");
  EXPECT_EQ(ReadFile(station.output), JoinLines(records));
  EXPECT_EQ(ReadFile(station.memory), "");
  const Lines errors = process.Errors();
  ASSERT_EQ(errors.size(), 1u) << Describe(errors);
  EXPECT_EQ(errors[0], "tolvarin: the journal of downloads " + (disk.path() / "Quenbrook/Tolvarin/downloads.log").string() +
                           " cannot be written: Read-only file system");
}

}  // namespace
}  // namespace tolvarin::test
