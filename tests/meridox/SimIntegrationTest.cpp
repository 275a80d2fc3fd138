// The real library against meridox-sim over a pseudo-terminal. Each test has its own ports
// folder (XDG_CONFIG_HOME) and its own COM number, so the tests never touch a real serial port
// and may run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "meridox/Codes.h"
#include "meridox/meridox.h"
#include "sim/Memory.h"
#include "tests/meridox/SimProcess.h"

namespace {

namespace fs = std::filesystem;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MeridoxWithSim : public ::testing::Test {
 protected:
  fs::path dir;
  char name[256] = "Any ";
  char scratch[100] = {};
  std::unique_ptr<meridox_test::Sim> sim;

  void SetUp() override {
    char tmpl[] = "/tmp/meridox-sim-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    // The library finds COM<n> in this process's ports folder.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }

  void TearDown() override {
    exitMERIDOXDll();
    sim.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path Link(int com) const { return dir / "config" / "Quenbrook" / "ports" / ("COM" + std::to_string(com)); }

  void Start(int com, const std::vector<std::string>& options) {
    sim = std::make_unique<meridox_test::Sim>(MERIDOX_SIM_PATH, dir / "config", com, options);
    ASSERT_TRUE(sim->ready()) << "meridox-sim said: " << sim->readyLine();
  }

  // The program's connect: exit, init, then probe rounds (shortened).
  bool Connect(int com) {
    exitMERIDOXDll();
    if (initMERIDOXDll(com, 38400, "") != MERIDOX_OK) return false;
    for (int round = 0; round < 6; ++round) {
      Sleep(50);
      if (isMERIDOXConnected(name) == MERIDOX_OK) return true;
    }
    return false;
  }

  // One transfer pass as the download worker runs it, from next on. Records go to got; returns
  // the result of the failing call (1 when the pass ended complete). notReady counts the answers MERIDOX_NOT_READY.
  int Pass(int& next, int& count, int retryLevel, std::vector<std::string>& got, int* notReady = nullptr) {
    int v = 0;
    setMERIDOXCommand(scratch, MERIDOX_CMD_RESET_SESSION, &v, nullptr, nullptr);
    if (isMERIDOXConnected(name) != MERIDOX_OK) return 0;
    v = meridox::kSessionAnswerDeadlineMs;
    setMERIDOXCommand(scratch, MERIDOX_CMD_ANSWER_DEADLINE, &v, nullptr, nullptr);
    v = meridox::kSessionRecordsPerFrame;
    setMERIDOXCommand(scratch, MERIDOX_CMD_RECORDS_PER_FRAME, &v, nullptr, nullptr);
    v = meridox::kSessionReceiveTimeoutMs;
    setMERIDOXCommand(scratch, MERIDOX_CMD_RECEIVE_TIMEOUT, &v, nullptr, nullptr);
    v = meridox::kRetryLevelValue;
    char level[11];
    std::snprintf(level, sizeof level, "%d", retryLevel * meridox::kRetryLevelStep);
    setMERIDOXCommand(name, MERIDOX_CMD_RETRY_LEVEL, &v, level, nullptr);
    v = meridox::kDisplayTransferPrepared;
    setMERIDOXCommand(scratch, MERIDOX_CMD_DISPLAY_STATE, &v, nullptr, nullptr);
    char index[21];
    std::snprintf(index, sizeof index, "%d", next);
    count = 1;
    const int opened = setMERIDOXCommand(name, MERIDOX_CMD_OPEN_TRANSFER, &count, index, scratch);
    v = meridox::kDisplayTransferRunning;
    setMERIDOXCommand(scratch, MERIDOX_CMD_DISPLAY_STATE, &v, nullptr, nullptr);
    if (opened != MERIDOX_OK) return opened;
    char record[512] = {};
    while (next <= count) {
      const int r = getMERIDOXData(name, 1, next, record);
      if (r == MERIDOX_NOT_READY) {
        if (notReady) ++*notReady;
        Sleep(20);
        continue;
      }
      if (r != MERIDOX_OK) return r;
      got.emplace_back(record);
      ++next;
    }
    return MERIDOX_OK;
  }

  // A whole download with the worker's resumption: after a failed pass, end the session,
  // reconnect and go on at the next record. Returns the records; passes counts the passes.
  std::vector<std::string> Download(int com, int* passes = nullptr) {
    std::vector<std::string> got;
    int next = 1, count = 0, level = 0;
    for (int pass = 1; pass <= 4; ++pass) {
      if (passes) *passes = pass;
      const int r = Pass(next, count, level, got);
      if (r == MERIDOX_OK) break;
      ++level;
      int v = 0;
      setMERIDOXCommand(name, MERIDOX_CMD_END_SESSION, &v, nullptr, nullptr);
      setMERIDOXCommand(name, MERIDOX_CMD_RESET_SESSION, &v, nullptr, nullptr);
      if (!Connect(com)) break;
    }
    return got;
  }

  fs::path WriteRecords(const std::vector<std::string>& records) {
    const fs::path p = dir / "records.txt";
    std::ofstream out(p, std::ios::binary);
    for (const auto& r : records) out << r << '\n';
    return p;
  }

  std::vector<std::string> SampleRecords(int count) {
    std::vector<std::string> v;
    for (int i = 1; i <= count; ++i) v.push_back(meridox_sim::SampleRecord(static_cast<std::uint32_t>(i)));
    return v;
  }

  static int CountLines(const std::string& text, const std::string& prefix) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.find(" " + prefix) != std::string::npos;
    return n;
  }
};

TEST_F(MeridoxWithSim, RegistersItsPortAndRemovesItOnTermination) {
  Start(61, {});
  ASSERT_TRUE(fs::is_symlink(Link(61)));
  EXPECT_EQ(fs::read_symlink(Link(61)).string(), sim->tty());
  EXPECT_EQ(sim->Stop(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Link(61))));
}

// The ports folder lies beside the user's settings: the folders the simulator makes for it are
// the user's alone, whatever the umask lets through.
TEST_F(MeridoxWithSim, MakesItsFoldersPrivateToTheUser) {
  const mode_t umaskBefore = umask(022);
  Start(72, {});
  umask(umaskBefore);
  for (const fs::path& folder : {dir / "config", dir / "config" / "Quenbrook", Link(72).parent_path()}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

TEST_F(MeridoxWithSim, ConnectsAndHoldsThePortForItself) {
  Start(62, {});
  ASSERT_TRUE(Connect(62));
  int other = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other < 0) {
    EXPECT_EQ(errno, EBUSY) << "only root may open an exclusive terminal";
  } else {
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the library must lock the port";
    close(other);
  }
  exitMERIDOXDll();
  other = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0) << "closing must leave the terminal open to others";
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "closing must release the lock";
  // Now the port is someone else's: the library must not open it, and says so.
  EXPECT_EQ(initMERIDOXDll(62, 38400, ""), MERIDOX_ERR_IN_USE);
  close(other);
  EXPECT_EQ(initMERIDOXDll(63, 38400, ""), MERIDOX_ERR_OPEN) << "COM63 is in no ports folder";
  ASSERT_TRUE(Connect(62)) << "close and reopen";
}

TEST_F(MeridoxWithSim, DownloadsEveryRecordByteForByte) {
  std::vector<std::string> records;
  for (int i = 1; i <= 300; ++i) records.push_back(meridox_sim::SampleRecord(static_cast<std::uint32_t>(i)));
  records[10] = std::string(511, 'M');                     // the longest record
  records[11] = "";                                        // an empty one
  records[12] = "Gr\xC3\xBC\xC3\x9F" "e;\xFF\x80;=SUM(A1);\t";  // 8-bit bytes pass as they are
  records[13] = std::string(200, 'x') + ";" + std::string(100, 'y');
  Start(64, {"--records", WriteRecords(records).string(), "--baud", "0"});
  ASSERT_TRUE(Connect(64));
  int passes = 0;
  EXPECT_EQ(Download(64, &passes), records);
  EXPECT_EQ(passes, 1);
}

TEST_F(MeridoxWithSim, PacedLineDeliversEveryRecord) {
  Start(65, {"--generate", "60", "--baud", "38400"});
  ASSERT_TRUE(Connect(65));
  EXPECT_EQ(Download(65), SampleRecords(60));
}

TEST_F(MeridoxWithSim, NotReadyAnswersComeAsOftenAsTheDeviceGivesThem) {
  Start(66, {"--generate", "8", "--baud", "0", "--not-ready", "4:3"});
  ASSERT_TRUE(Connect(66));
  std::vector<std::string> got;
  int next = 1, count = 0, notReady = 0;
  EXPECT_EQ(Pass(next, count, 0, got, &notReady), MERIDOX_OK);
  EXPECT_EQ(notReady, 3);
  EXPECT_EQ(got, SampleRecords(8));
}

TEST_F(MeridoxWithSim, ALostLinkResumesAtTheNextRecordAfterReconnecting) {
  const fs::path log = dir / "sim.log";
  Start(67, {"--generate", "200", "--baud", "0", "--drop-at", "120", "--log", log.string()});
  ASSERT_TRUE(Connect(67));
  int passes = 0;
  EXPECT_EQ(Download(67, &passes), SampleRecords(200));
  EXPECT_EQ(passes, 2);
  sim->Stop();
  const std::string events = ReadFile(log);
  EXPECT_EQ(CountLines(events, "drop 120"), 1);
  EXPECT_EQ(CountLines(events, "init"), 2);
  EXPECT_EQ(CountLines(events, "command 32 value=1 text1=\"120\""), 1) << events;
  EXPECT_EQ(CountLines(events, "command 31 value=1 text1=\"50\""), 1);
}

// One answer lost on the line is no lost device: the library asks once more, and neither the
// first probe after opening the port (it starts the link) nor the next one (a ping) fails.
TEST_F(MeridoxWithSim, OneLostAnswerToTheProbeIsAskedAgain) {
  for (const char* kind : {"init-ack", "pong"}) {
    SCOPED_TRACE(kind);
    const fs::path log = dir / (std::string(kind) + ".log");
    Start(70, {"--generate", "3", "--baud", "0", "--lose", std::string(kind) + ":1", "--log", log.string()});
    exitMERIDOXDll();
    ASSERT_EQ(initMERIDOXDll(70, 38400, ""), MERIDOX_OK);
    EXPECT_EQ(isMERIDOXConnected(name), MERIDOX_OK) << "the link start";
    EXPECT_EQ(isMERIDOXConnected(name), MERIDOX_OK) << "the ping";
    exitMERIDOXDll();
    sim->Stop();
    EXPECT_EQ(CountLines(ReadFile(log), std::string("lost ") + kind + " 1"), 1) << ReadFile(log);
  }
}

// The program's connect attempt: open the port, then up to 6 probes, each after a wait of 500 ms.
// The waits are the device's time to answer: a failed attempt takes them and the port's opening
// and closing, and no more; a lost answer costs one probe, not the device.
TEST_F(MeridoxWithSim, AConnectAttemptTakesTheProgramsWaitsAndNoMore) {
  const struct {
    const char* what;
    int com;
    std::vector<std::string> options;
    int answeredAt;  // the probe that finds the device; 0: none does
  } cases[] = {
      {"switched off", 72, {"--off"}, 0},
      {"the answer to the first INIT lost", 73, {"--lose", "init-ack:1"}, 2},
      {"there", 74, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = {"--generate", "3"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Start(c.com, options);
    const auto start = std::chrono::steady_clock::now();
    exitMERIDOXDll();
    ASSERT_EQ(initMERIDOXDll(c.com, 38400, ""), MERIDOX_OK);
    int answeredAt = 0;
    for (int probe = 1; probe <= 6 && answeredAt == 0; ++probe) {
      Sleep(500);
      if (isMERIDOXConnected(name) == MERIDOX_OK) answeredAt = probe;
    }
    exitMERIDOXDll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(answeredAt, c.answeredAt);
    std::printf("connect attempt, device %s: %.2f s (the program's waits: %.2f s)\n", c.what, seconds,
                0.5 * (answeredAt ? answeredAt : 6));
    if (answeredAt == 0) {
      // Six failed probes that each waited for the device would add another 3 s.
      EXPECT_LT(seconds, 4.5) << "a failed probe must not wait beyond the program's own wait";
    }
  }
}

TEST_F(MeridoxWithSim, LineNoiseDeliversOnlyIntactRecords) {
  const fs::path log = dir / "sim.log";
  Start(68, {"--generate", "300", "--baud", "0", "--noise", "0.05", "--seed", "7", "--log", log.string()});
  ASSERT_TRUE(Connect(68));
  EXPECT_EQ(Download(68), SampleRecords(300));
  sim->Stop();
  EXPECT_GE(CountLines(ReadFile(log), "noise"), 1) << "the line was meant to be noisy";
}

TEST_F(MeridoxWithSim, ASwitchedOffDeviceNeverCountsAsConnected) {
  Start(69, {"--off"});
  exitMERIDOXDll();
  ASSERT_EQ(initMERIDOXDll(69, 38400, ""), MERIDOX_OK) << "the port itself opens";
  EXPECT_NE(isMERIDOXConnected(name), MERIDOX_OK);
  int count = 1;
  char index[] = "1";
  EXPECT_NE(setMERIDOXCommand(name, MERIDOX_CMD_OPEN_TRANSFER, &count, index, scratch), MERIDOX_OK);
  char record[512] = {};
  const int r = getMERIDOXData(name, 1, 1, record);
  EXPECT_NE(r, MERIDOX_OK);
  EXPECT_NE(r, MERIDOX_NOT_READY);
}

// The program's deletion after a complete download: the records file keeps exactly the records
// that came after the ones downloaded, and the next download brings them. A device of the first
// edition, which can only delete every record, keeps its memory when it holds one more.
TEST_F(MeridoxWithSim, TheDeletionKeepsARecordCollectedDuringTheDownload) {
  const std::string added = meridox_sim::SampleRecord(4);
  const struct {
    const char* name;
    std::vector<std::string> options;
    int deleted;
    std::vector<std::string> kept;
  } cases[] = {
      {"nothing collected", {}, MERIDOX_OK, {}},
      {"one collected", {"--add-record-after", "3"}, MERIDOX_OK, {added}},
      {"first edition, nothing collected", {"--edition", "1"}, MERIDOX_OK, {}},
      {"first edition, one collected", {"--edition", "1", "--add-record-after", "3"}, MERIDOX_BAD_ARGUMENT,
       {"a;1", "b;2", "c;3", added}},
  };
  int com = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exitMERIDOXDll();
    const fs::path file = WriteRecords({"a;1", "b;2", "c;3"});
    const fs::path log = dir / ("sim" + std::to_string(com) + ".log");
    std::vector<std::string> options = {"--records", file.string(), "--baud", "0", "--log", log.string()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Start(++com, options);
    ASSERT_TRUE(Connect(com));
    ASSERT_EQ(Download(com), (std::vector<std::string>{"a;1", "b;2", "c;3"}));
    char deletion[64] = {};
    int one = 1;
    EXPECT_EQ(setMERIDOXCommand(name, MERIDOX_CMD_DELETE_MEMORY, &one, deletion, deletion), c.deleted);
    std::string expected;
    for (const auto& r : c.kept) expected += r + "\n";
    EXPECT_EQ(ReadFile(file), expected);
    EXPECT_EQ(Download(com), c.kept) << "the next download";
    sim->Stop();
    EXPECT_EQ(CountLines(ReadFile(log), "delete"), c.deleted == MERIDOX_OK ? 1 : 0);
  }
}

TEST_F(MeridoxWithSim, CallsFromAnotherThreadDuringADownloadDoNotDisturbIt) {
  // The window probes and sends commands while the worker downloads: the library serialises.
  // The line is paced, so that the download lasts long enough (about half a second) for the
  // other thread to be at work during it however busy the machine is.
  Start(71, {"--generate", "40", "--baud", "38400"});
  ASSERT_TRUE(Connect(71));
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread window([&] {
    char other[256] = "Any ";
    while (!done) {
      isMERIDOXConnected(other);
      int v = 0;
      setMERIDOXCommand(other, MERIDOX_CMD_CLEAR_DISPLAY, &v, nullptr, nullptr);
      ++calls;
      Sleep(2);
    }
  });
  // The window is at work before the download starts: a download quicker than the thread's
  // start would otherwise meet no call at all.
  while (calls.load() == 0) Sleep(1);
  const int before = calls.load();
  const auto got = Download(71);
  done = true;
  window.join();
  EXPECT_EQ(got, SampleRecords(40));
  EXPECT_GT(calls.load(), before);
}

// A port that exists but cannot be opened says why: this user may not open the device, or another
// program holds it. Root opens anything, so the library is called from a child process that has
// given up root for an ordinary user.
TEST_F(MeridoxWithSim, APortThatCannotBeOpenedSaysWhy) {
  constexpr uid_t kNobody = 65534;
  // The ports folder must be readable for the ordinary user.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(Link(1).parent_path());
  const struct {
    const char* what;
    int com;
    mode_t mode;     // of the tty
    bool exclusive;  // another program holds it with TIOCEXCL
    int result;
  } cases[] = {
      {"a tty only its owner may open", 75, 0600, false, MERIDOX_ERR_DENIED},
      {"a tty another program holds", 76, 0666, true, MERIDOX_ERR_IN_USE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string tty = ptsname(master);
    ASSERT_EQ(chown(tty.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(tty.c_str(), c.mode), 0);
    const int holder = c.exclusive ? open(tty.c_str(), O_RDWR | O_NOCTTY) : -1;
    if (c.exclusive) {
      ASSERT_GE(holder, 0);
      ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    }
    fs::create_symlink(tty, Link(c.com));

    const pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 || getuid() == 0) _exit(99);
      const int result = initMERIDOXDll(c.com, 38400, "");
      exitMERIDOXDll();
      _exit(result < 0 && result > -90 ? -result : 98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (holder >= 0) close(holder);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(-WEXITSTATUS(status), c.result);
  }
}

TEST(MeridoxWithoutPort, CallsAreHarmlessAndOnlyTheOfflineCommandsSucceed) {
  EXPECT_EQ(exitMERIDOXDll(), MERIDOX_OK);
  EXPECT_EQ(exitMERIDOXDll(), MERIDOX_OK);
  char name[256] = "Any ";
  int v = 0;
  for (int code : {MERIDOX_CMD_END_SESSION, MERIDOX_CMD_RESET_SESSION, MERIDOX_CMD_CLEAR_DISPLAY,
                   MERIDOX_CMD_POWER_OFF_DELAY})
    EXPECT_EQ(setMERIDOXCommand(name, code, &v, nullptr, nullptr), MERIDOX_OK) << code;
  for (int code : {MERIDOX_CMD_OPEN_TRANSFER, MERIDOX_CMD_DELETE_MEMORY, MERIDOX_CMD_ANSWER_DEADLINE,
                   MERIDOX_CMD_RETRY_LEVEL})
    EXPECT_NE(setMERIDOXCommand(name, code, &v, nullptr, nullptr), MERIDOX_OK) << code;
  EXPECT_NE(setMERIDOXCommand(nullptr, MERIDOX_CMD_OPEN_TRANSFER, nullptr, nullptr, nullptr), MERIDOX_OK);
  EXPECT_NE(isMERIDOXConnected(name), MERIDOX_OK);
  EXPECT_NE(isMERIDOXConnected(nullptr), MERIDOX_OK);
  char record[512];
  const int r = getMERIDOXData(name, 1, 1, record);
  EXPECT_NE(r, MERIDOX_OK);
  EXPECT_NE(r, MERIDOX_NOT_READY);
  EXPECT_NE(getMERIDOXData(name, 1, 1, nullptr), MERIDOX_OK);
}

}  // namespace

namespace {

// The trace switch: a file the program names takes MERIDOX_TRACE's place until "" hands the
// choice back; a file that cannot be opened leaves the trace where it was.
TEST(MeridoxTrace, TheProgramNamesTheFileAndAsksWhereItGoes) {
  const fs::path folder = fs::temp_directory_path() / ("meridox-trace-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "trace.log";
  unsetenv("MERIDOX_TRACE");
  char where[256] = "untouched";

  EXPECT_EQ(setMERIDOXTrace("", where, sizeof where), 0);
  EXPECT_STREQ(where, "") << "off while neither the variable nor the program names a file";

  EXPECT_EQ(setMERIDOXTrace(file.c_str(), where, sizeof where), MERIDOX_OK);
  EXPECT_EQ(std::string(where), file.string());
  char name[256] = "Any ";
  int v = 0;
  setMERIDOXCommand(name, MERIDOX_CMD_CLEAR_DISPLAY, &v, nullptr, nullptr);
  // A port opened meanwhile reads the variable again: the named file stays.
  setenv("MERIDOX_TRACE", "stderr", 1);
  initMERIDOXDll(4999, 38400, "");
  unsetenv("MERIDOX_TRACE");
  exitMERIDOXDll();
  EXPECT_EQ(setMERIDOXTrace(nullptr, where, sizeof where), MERIDOX_OK);
  EXPECT_EQ(std::string(where), file.string());

  // Cut to the caller's buffer.
  char small[5] = "xxxx";
  EXPECT_EQ(setMERIDOXTrace(nullptr, small, sizeof small), MERIDOX_OK);
  EXPECT_EQ(std::string(small), file.string().substr(0, 4));

  EXPECT_EQ(setMERIDOXTrace((folder / "missing" / "t.log").c_str(), where, sizeof where), MERIDOX_ERR_OPEN);
  EXPECT_EQ(std::string(where), file.string());

  EXPECT_EQ(setMERIDOXTrace("", where, sizeof where), 0);
  EXPECT_STREQ(where, "");
  setMERIDOXCommand(name, MERIDOX_CMD_CLEAR_DISPLAY, &v, nullptr, nullptr);

  const std::string trace = ReadFile(file);
  EXPECT_NE(trace.find("setMERIDOXCommand(\"Any \", 123,"), std::string::npos) << trace;
  EXPECT_NE(trace.find("initMERIDOXDll(4999, 38400"), std::string::npos) << trace;
  EXPECT_NE(trace.find("exitMERIDOXDll() = 1"), std::string::npos) << trace;
  // Nothing after the trace was handed back.
  EXPECT_EQ(trace.find("123,", trace.find("exitMERIDOXDll() = 1")), std::string::npos) << trace;
  fs::remove_all(folder);
}

}  // namespace
