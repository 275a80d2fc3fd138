// The fault matrix: one row per fault that a station meets, end to end (the real window
// offscreen, the real device library, meridox-sim). Each row checks what the user is shown and
// the proof that nothing is lost: the target is byte for byte unchanged or complete (every record
// once, in order, CR LF), no temporary file is left, and the device memory is deleted only after
// a complete, saved transfer.
//
// Random moments come from one seed: TOLVARIN_SEED, else a fixed one, printed at the start.
// Each row prints "[ row ] fault | injected | completed | compared | lost | outcome"; with
// TOLVARIN_MATRIX_REPORT set, the same fields are appended to that file, tab-separated.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "meridox/Protocol.h"
#include "meridox/meridox.h"
#include "tests/linux/EndToEndRig.h"
#include "ui/Window_qt.h"

namespace tolvarin::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment("tolvarin_fault_matrix"));

constexpr int kCom = 42;
constexpr const wchar_t* kComplete = L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 42";
constexpr const wchar_t* kConnected = L" Verbunden mit MERIDOX an COM-Port 42";
constexpr const wchar_t* kDisconnected = L" MERIDOX nicht verbunden.";
constexpr const wchar_t* kNotSaved = L"Die Daten konnten nicht gespeichert werden.";
constexpr const wchar_t* kNotAFile = L"Unter dem Dateinamen steht keine gew\u00f6hnliche Datei";
constexpr const wchar_t* kReadOnly = L"Die Datei ist schreibgesch\u00fctzt.";
constexpr const wchar_t* kTargetChanged = L"Die Zieldatei wurde w\u00e4hrend des Downloads von einem anderen Programm";
constexpr const wchar_t* kInUse = L"Die Datei wird gerade von einem anderen Tolvarin beschrieben.";
constexpr const wchar_t* kInTheWay = L"Unter dem Namen der tempor\u00e4ren Datei steht ein Verweis";
constexpr const wchar_t* kNotStarted = L" Download nicht gestartet! - Verbunden mit MERIDOX an COM-Port 42";
constexpr const wchar_t* kNotStartedPattern = LR"( Download nicht gestartet! - Verbunden mit MERIDOX an COM-Port 42)";

std::uint64_t Seed() {
  static const std::uint64_t seed = SeedFromEnvironment(20261216);
  return seed;
}

class SeedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::printf("fault matrix seed %llu (TOLVARIN_SEED repeats or varies it)\n", static_cast<unsigned long long>(Seed()));
  }
};
const auto* const kSeed = ::testing::AddGlobalTestEnvironment(new SeedEnvironment);

// A generator of its own for each row, so that a row's moments do not depend on the rows before.
std::mt19937_64 RowRandom(const std::string& row) { return std::mt19937_64(Seed() ^ std::hash<std::string>{}(row)); }

// count moments spread over [low, high]: one at random in each of count equal slices, so that
// every part of the range is hit whatever the seed.
std::vector<long> Moments(std::mt19937_64& random, int count, long low, long high) {
  std::vector<long> moments;
  const double slice = static_cast<double>(high - low) / count;
  for (int i = 0; i < count; ++i) {
    std::uniform_real_distribution<double> within(low + i * slice, low + (i + 1) * slice);
    moments.push_back(static_cast<long>(within(random)));
  }
  return moments;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Describe(const EndToEndRig::Run& run) {
  std::string text;
  for (const auto& s : run.statuses) text += "  status: " + Narrow(s) + "\n";
  for (const auto& b : run.boxes) text += "  box: " + Narrow(b) + "\n";
  return text;
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

bool AnyBoxHas(const EndToEndRig::Run& run, const std::wstring& part) {
  for (const auto& box : run.boxes)
    if (Contains(box, part)) return true;
  return false;
}

// One row of the matrix and its figures.
struct RowFigures {
  std::string fault;
  long injected = 0;   // faults that really happened (the simulator's log, clicks that landed, kills)
  long completed = 0;  // downloads that ended with the complete file in place
  long long compared = 0;
  long long lost = 0;
};

struct Bench;

class FaultMatrix : public ::testing::Test {
 protected:
  void TearDown() override {
    const char* outcome = HasFailure() ? "FAILED" : IsSkipped() ? "skipped" : "passed";
    std::printf("[ row ] %s | injected %ld | completed %ld | compared %lld | lost %lld | %s\n", row.fault.c_str(),
                row.injected, row.completed, row.compared, row.lost, outcome);
    if (const char* report = std::getenv("TOLVARIN_MATRIX_REPORT"); report && *report) {
      std::ofstream out(report, std::ios::app);
      out << row.fault << '\t' << row.injected << '\t' << row.completed << '\t' << row.compared << '\t' << row.lost
          << '\t' << outcome << '\n';
    }
  }

  void DownloadMendAndDownloadAgain(Bench& bench, const wchar_t* box, const std::wstring& reason,
                                    const std::wregex& endStatus, const std::function<bool()>& mend,
                                    bool tempNameTaken = false);

  // Adds a download's proof to the row and checks its rules.
  void Account(const Proof& proof, const std::string& where) {
    row.compared += proof.compared;
    row.lost += proof.bytesLost;
    if (proof.complete) ++row.completed;
    EXPECT_EQ(proof.problem, "") << where;
    EXPECT_EQ(proof.bytesLost, 0) << where;
  }

  RowFigures row;
};

// A station whose target holds an older download that new records are appended to (or that
// they replace, when not appending), and a device whose memory holds count records. The program
// is not searching at start-up: the steps click "Verbinden", which downloads at once (automatic
// download is on). An existing target is overwritten after the question, answered Yes.
struct Bench {
  EndToEndRig station;
  std::vector<std::string> records;
  std::string old = "the previous download\r\n";
  fs::path target;
  bool append;
  std::unique_ptr<SimulatedDevice> sim;
  int nextRecord = 1;

  explicit Bench(int count, bool appending = true) : target(station.output), append(appending) {
    WriteFile(target, old);
    NewRecords(count);
    station.WriteSiteFile(kCom, SiteLines());
  }
  void SetTarget(const fs::path& path, const std::string& content) {
    target = path;
    old = content;
    WriteFile(target, old);
    station.WriteSiteFile(kCom, SiteLines() + "saveInFile=" + target.string() + "\n");
  }
  std::string SiteLines() const {
    return std::string("searchAndConnectOnStartup=no\nappendDataInFile=") + (append ? "yes" : "no") + "\n";
  }
  // The device collects count new records; the target as it is now is the old content.
  void NewRecords(int count) {
    records = SampleRecords(count, nextRecord);
    nextRecord += count;
    station.WriteMemory(records);
  }
  bool StartDevice(std::vector<std::string> options) {
    std::vector<std::string> all = {"--records", station.memory.string(), "--baud", "0", "--log", station.simLog.string()};
    all.insert(all.end(), options.begin(), options.end());
    sim.reset();
    sim = std::make_unique<SimulatedDevice>(kCom, all);
    return sim->ready();
  }
  Proof Check(bool tempMayBeLeft = false) const {
    return CheckDownload(target, old, append, records, station.memory, tempMayBeLeft);
  }
  // After a check: what the target holds now is the next download's old content, and a device
  // that was emptied collects new records.
  void Advance(const Proof& proof, int count) {
    if (proof.complete) {
      old = ReadFile(target);
      NewRecords(count);
    }
  }
  int Events(const std::string& prefix) const { return CountSimEvents(station.simLog, prefix); }
};

// The download meets a fault, then the user mends it (mend()) and downloads once more. The
// first must tell the user with the box and the reason given, end with the status given and
// change nothing; the second must complete. tempNameTaken: the fault is something under the
// temporary name, which the first download must leave there.
void FaultMatrix::DownloadMendAndDownloadAgain(Bench& bench, const wchar_t* box, const std::wstring& reason,
                                               const std::wregex& endStatus, const std::function<bool()>& mend,
                                               bool tempNameTaken) {
  ASSERT_TRUE(bench.StartDevice({}));
  Proof first;
  std::wstring endOfFirst;

  EndToEndRig::Run run = bench.station.RunDialog(
      Sequence({
          ClickWhenEnabled(IDC_CONNECT), WorkerRunning(), WorkerGone(),
          [&](CMERIDOXDownloadDlg&, QtWindow&, const std::wstring& status) {
            endOfFirst = status;
            first = bench.Check(tempNameTaken);
            return mend();
          },
          ClickWhenEnabled(IDC_DOWNLOAD), WorkerRunning(), WorkerGone(),
      }),
      std::chrono::seconds(120));

  row.injected = AnyBoxHas(run, box) ? 1 : 0;
  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_TRUE(AnyBoxHas(run, box) && AnyBoxHas(run, reason)) << Describe(run);
  EXPECT_TRUE(std::regex_match(endOfFirst, endStatus)) << Narrow(endOfFirst);
  Account(first, "before the user mended it");
  EXPECT_TRUE(first.unchanged);
  EXPECT_FALSE(first.memoryDeleted);
  EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
  Proof second = bench.Check();
  Account(second, "after the user mended it");
  EXPECT_TRUE(second.complete);
}

// ---- Faults of the line and of the device: the transfer resumes and completes ----

struct DeviceFault {
  const char* name;
  std::vector<std::string> options;  // "{seed}" stands for a seed from the matrix's seed
  const char* event;                 // the simulator's log event of one injected fault
  int events;                        // how many are injected; -1: at least one
  std::optional<bool> reconnects;    // the worker must (or must not) reconnect and open a new pass
  int records = 300;
};

const DeviceFault kDeviceFaults[] = {
    {"link lost at the first record", {"--drop-at", "1"}, "drop ", 1, std::nullopt},
    {"link lost at a middle record", {"--drop-at", "150"}, "drop ", 1, true},
    {"link lost at the last record", {"--drop-at", "300"}, "drop ", 1, true},
    {"24 not-ready answers keep the pass", {"--not-ready", "150:24"}, "not-ready ", 24, false},
    {"25 not-ready answers interrupt the pass, which resumes", {"--not-ready", "150:25"}, "not-ready ", 25, true},
    // A PONG whose sync bytes are damaged vanishes whole; here the one the worker waits for
    // before its first pass.
    {"an answer lost on the line (the worker's first probe)", {"--lose", "pong:2"}, "lost pong", 1, false},
    {"line noise 1%", {"--noise", "0.01", "--seed", "{seed}"}, "noise ", -1, std::nullopt, 600},
    {"line noise 5%", {"--noise", "0.05", "--seed", "{seed}"}, "noise ", -1, std::nullopt, 600},
    {"line noise 10%", {"--noise", "0.10", "--seed", "{seed}"}, "noise ", -1, std::nullopt, 600},
};

void PrintTo(const DeviceFault& fault, std::ostream* out) { *out << fault.name; }

// meridox-sim draws one number per frame it sends from mt19937_64(seed) and damages the frame
// when it is below P. A seed from start on whose first damaged frame is one of the first data
// frames (after a dozen answers to the set-up) makes sure that noise strikes the transfer
// whatever the matrix's seed; what follows is left to chance.
std::uint64_t NoiseSeed(std::uint64_t start, double p) {
  for (std::uint64_t seed = start;; ++seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    int first = 0;
    while (chance(rng) >= p) ++first;
    if (first >= 12 && first < 40) return seed;
  }
}

class DeviceFaultRow : public FaultMatrix, public ::testing::WithParamInterface<DeviceFault> {};

TEST_P(DeviceFaultRow, TransferResumesAndEveryRecordArrivesOnce) {
  const DeviceFault& fault = GetParam();
  row.fault = fault.name;
  Bench bench(fault.records);
  std::vector<std::string> options = fault.options;
  for (auto& o : options)
    if (o == "{seed}") o = std::to_string(NoiseSeed(RowRandom(fault.name)() % 1000000, std::stod(options[1])));
  ASSERT_TRUE(bench.StartDevice(options));

  EndToEndRig::Run run = bench.station.RunDialog(Sequence({ClickWhenEnabled(IDC_CONNECT), WorkerRunning(), WorkerGone()}),
                                             std::chrono::seconds(150));

  row.injected = bench.Events(fault.event);
  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
  EXPECT_TRUE(run.boxes.empty()) << Describe(run);
  Proof proof = bench.Check();
  Account(proof, "after the download");
  EXPECT_TRUE(proof.complete);
  EXPECT_TRUE(proof.memoryDeleted);
  if (fault.events < 0) {
    EXPECT_GT(row.injected, 0) << "no fault was injected";
  } else {
    EXPECT_EQ(row.injected, fault.events);
  }
  if (fault.reconnects) {
    // Each interrupted pass sends a retry level of 50 more with the next command 31.
    EXPECT_EQ(bench.Events("command 31 value=1 text1=\"50\"") > 0, *fault.reconnects)
        << "a reconnection was " << (*fault.reconnects ? "expected" : "not expected");
  }
}

std::string RowName(const ::testing::TestParamInfo<DeviceFault>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Matrix, DeviceFaultRow, ::testing::ValuesIn(kDeviceFaults), RowName);

// ---- The device switched off in the middle of a transfer, and on again ----

// Switches the device off once the transfer has reached record `at`, and on again after
// `offMs` (never, when negative). Returns true once that is done.
Step SwitchOffAndOn(Bench& bench, int at, long offMs, long& switches) {
  auto offSince = std::make_shared<std::optional<Clock::time_point>>();
  return [&bench, at, offMs, &switches, offSince](CMERIDOXDownloadDlg& dlg, QtWindow&, const std::wstring& status) {
    if (!*offSince) {
      if (ProgressIndex(status) < at) return !dlg.Download().WorkerAlive();  // a transfer over already: nothing to do
      EXPECT_TRUE(bench.sim->SwitchOff());
      *offSince = Clock::now();
      ++switches;
      return offMs < 0;
    }
    if (Clock::now() - **offSince < std::chrono::milliseconds(offMs)) return false;
    EXPECT_TRUE(bench.sim->SwitchOn());
    return true;
  };
}

TEST_F(FaultMatrix, DeviceSwitchedOffAndOnWithinTheReconnectionWindow) {
  row.fault = "device off mid-transfer, back on in time";
  auto random = RowRandom(row.fault);
  // The worker notices the silence after 1 s and reconnects four times, each with about 6 s of
  // waiting and probing: a device back within 15 s is found again.
  const std::vector<long> offTimes = Moments(random, 3, 500, 15000);
  for (long offMs : offTimes) {
    SCOPED_TRACE("off for " + std::to_string(offMs) + " ms");
    Bench bench(300);
    ASSERT_TRUE(bench.StartDevice({}));
    // Before the last 75 or so records: those may be on their way to the program already.
    const int at = std::uniform_int_distribution<int>(20, 200)(random);
    long switches = 0;

    EndToEndRig::Run run = bench.station.RunDialog(
        Sequence({ClickWhenEnabled(IDC_CONNECT), WorkerRunning(), SwitchOffAndOn(bench, at, offMs, switches), WorkerGone()}),
        std::chrono::seconds(120));

    row.injected += bench.Events("switched off");
    ASSERT_TRUE(run.finished) << Describe(run);
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
    Proof proof = bench.Check();
    Account(proof, "off for " + std::to_string(offMs) + " ms");
    EXPECT_TRUE(proof.complete);
    EXPECT_TRUE(proof.memoryDeleted);
  }
}

TEST_F(FaultMatrix, DeviceSwitchedOffTooLongThenOnAndDownloadedAgain) {
  row.fault = "device off mid-transfer, back on too late";
  auto random = RowRandom(row.fault);
  Bench bench(300);
  ASSERT_TRUE(bench.StartDevice({}));
  const int at = std::uniform_int_distribution<int>(20, 200)(random);
  long switches = 0;
  std::wstring endOfFirst;
  Proof first;

  EndToEndRig::Run run = bench.station.RunDialog(
      Sequence({
          ClickWhenEnabled(IDC_CONNECT), WorkerRunning(), SwitchOffAndOn(bench, at, -1, switches), WorkerGone(),
          // The worker gave up while the device was off: the user is told, nothing has changed.
          [&](CMERIDOXDownloadDlg&, QtWindow&, const std::wstring& status) {
            endOfFirst = status;
            first = bench.Check();
            return true;
          },
          // The device is switched on and the user connects again: the download runs once more.
          [&](CMERIDOXDownloadDlg&, QtWindow&, const std::wstring&) { return bench.sim->SwitchOn(); },
          ClickWhenEnabled(IDC_CONNECT), WorkerRunning(), WorkerGone(),
      }),
      std::chrono::seconds(150));

  row.injected = bench.Events("switched off");
  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_EQ(switches, 1);
  std::wsmatch match;
  ASSERT_TRUE(std::regex_match(endOfFirst, match,
                               std::wregex(LR"( Download nicht abgeschlossen \((\d+)/300\)! - MERIDOX nicht Verbunden\.)")))
      << Narrow(endOfFirst) << "\n" << Describe(run);
  EXPECT_GE(std::stoi(match[1].str()), at) << "the records that arrived";
  Account(first, "after the device stayed off");
  EXPECT_TRUE(first.unchanged);
  EXPECT_FALSE(first.memoryDeleted);

  EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
  Proof second = bench.Check();
  Account(second, "after it was switched on");
  EXPECT_TRUE(second.complete);
  EXPECT_TRUE(second.memoryDeleted);
}

// The last records have reached the program when the device goes off: the transfer completes,
// but the device cannot delete its memory. The file is saved; the user is told that the records
// are still on the device (the status alone would say the download is done, which it is).
TEST_F(FaultMatrix, DeviceSwitchedOffBeforeItsMemoryIsDeleted) {
  row.fault = "device off after the last record, before the memory is deleted";
  Bench bench(300);
  ASSERT_TRUE(bench.StartDevice({}));
  long switches = 0;

  EndToEndRig::Run run = bench.station.RunDialog(
      Sequence({ClickWhenEnabled(IDC_CONNECT), WorkerRunning(), SwitchOffAndOn(bench, 295, -1, switches), WorkerGone()}),
      std::chrono::seconds(60));

  row.injected = bench.Events("switched off");
  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
  ASSERT_EQ(run.boxes.size(), 1u) << Describe(run);
  EXPECT_TRUE(Contains(run.boxes[0], L"nicht best\u00e4tigt")) << Describe(run);
  Proof proof = bench.Check();
  Account(proof, "after the download");
  EXPECT_TRUE(proof.complete);
  EXPECT_FALSE(proof.memoryDeleted) << "the device was off";
}

// ---- The user stops or disconnects at random moments ----

struct UserAction {
  const char* name;
  int button;                 // what the user clicks during the transfer
  const wchar_t* status;      // what the status line then shows for good
  int again;                  // what the user clicks to download again
  bool beforeTransfer;        // the button is there before the first record (while preparing)
};

const UserAction kUserActions[] = {
    {"stop button (Herunterladen stoppen) at random moments", IDC_STOPDOWNLOAD, kConnected, IDC_DOWNLOAD, false},
    {"disconnect (Trennen) at random moments", IDC_DISCONNECT, kDisconnected, IDC_CONNECT, true},
};

void PrintTo(const UserAction& action, std::ostream* out) { *out << action.name; }

class UserActionRow : public FaultMatrix, public ::testing::WithParamInterface<UserAction> {};

// One dialog: a download interrupted at each moment in turn, checked after each, then one more
// that runs to its end. A click that comes after the last record finds a complete download.
TEST_P(UserActionRow, TargetUnchangedOrCompleteAndTheNextDownloadCompletes) {
  const UserAction& action = GetParam();
  row.fault = action.name;
  auto random = RowRandom(row.fault);
  constexpr int kRecords = 300;
  // Record 0 is the moment the download has begun, before the first record.
  const std::vector<long> moments = Moments(random, 5, action.beforeTransfer ? 0 : 1, kRecords);
  Bench bench(kRecords);
  ASSERT_TRUE(bench.StartDevice({}));

  std::vector<Step> steps = {ClickWhenEnabled(IDC_CONNECT)};
  int clicks = 0;
  for (long at : moments) {
    auto clicked = std::make_shared<bool>(false);
    steps.push_back(WorkerRunning());
    steps.push_back([&, at, clicked](CMERIDOXDownloadDlg& dlg, QtWindow& window, const std::wstring& status) {
      if (!dlg.Download().WorkerAlive()) return true;  // over before the moment came
      if (at > 0 && ProgressIndex(status) < at) return false;
      // The window is busy for a moment as the user clicks (a loaded machine): the worker takes
      // its next record meanwhile, and the window changes that go with it wait behind the click.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      *clicked = Click(window, action.button);
      clicks += *clicked;
      return *clicked;
    });
    steps.push_back(WorkerGone());
    steps.push_back([&, at, clicked](CMERIDOXDownloadDlg&, QtWindow&, const std::wstring& status) {
      const std::string where = "moment " + std::to_string(at);
      Proof proof = bench.Check();
      Account(proof, where);
      if (*clicked) {
        EXPECT_EQ(Narrow(status), Narrow(action.status)) << where;
        EXPECT_EQ(proof.memoryDeleted, proof.complete) << where;
      } else {
        EXPECT_TRUE(proof.complete) << where;
      }
      bench.Advance(proof, kRecords);
      return true;
    });
    steps.push_back(ClickWhenEnabled(action.again));
  }
  steps.push_back(WorkerRunning());
  steps.push_back(WorkerGone());

  EndToEndRig::Run run = bench.station.RunDialog(Sequence(steps), std::chrono::seconds(180));

  row.injected = clicks;
  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_GT(clicks, 0);
  EXPECT_TRUE(run.boxes.empty()) << Describe(run);
  EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
  Proof last = bench.Check();
  Account(last, "the download after the last moment");
  EXPECT_TRUE(last.complete);
  EXPECT_TRUE(last.memoryDeleted);
}

std::string ActionName(const ::testing::TestParamInfo<UserAction>& info) {
  return info.param.button == IDC_STOPDOWNLOAD ? "Stop" : "Disconnect";
}

INSTANTIATE_TEST_SUITE_P(Matrix, UserActionRow, ::testing::ValuesIn(kUserActions), ActionName);

// The first record a device can only send on the credit of the record loop. The records of the
// first window go out as soon as the transfer opens, while the worker's next command still waits
// for its answer; a link lost among them times that command out, and the library starts the link
// afresh on its own, with no reconnection of the worker. The record right after the window is
// the one the device takes up next, with or without credit.
int FirstRecordOnCredit(const std::vector<std::string>& records) {
  std::uint64_t cost = 0;
  int inWindow = 0;
  for (const auto& record : records) {
    cost += meridox::RecordCost(record.size());
    if (cost > meridox::RecordStream::kDefaultWindow) break;
    ++inWindow;
  }
  return inWindow + 2;
}

// The user stops or disconnects while the worker builds the link anew after a lost one: the
// handler and the worker's reconnection meet. The download ends with the target unchanged, the
// window in the state the user asked for, and the next download completes.
TEST_P(UserActionRow, DuringTheWorkersReconnection) {
  const UserAction& action = GetParam();
  row.fault = std::string(action.button == IDC_STOPDOWNLOAD ? "stop button" : "disconnect (Trennen)") +
              " while the worker reconnects";
  auto random = RowRandom(row.fault);
  Bench bench(300);
  const int dropAt = std::uniform_int_distribution<int>(FirstRecordOnCredit(bench.records), 200)(random);
  ASSERT_TRUE(bench.StartDevice({"--drop-at", std::to_string(dropAt)}));
  bool clicked = false;
  std::wstring endOfFirst;
  Proof first;
  int port = -1;

  EndToEndRig::Run run = bench.station.RunDialog(
      Sequence({
          ClickWhenEnabled(IDC_CONNECT), WorkerRunning(),
          // The worker's reconnection shows its connect text once the transfer has begun.
          [&](CMERIDOXDownloadDlg&, QtWindow&, const std::wstring& status) {
            return ProgressIndex(status) > 0;
          },
          [&](CMERIDOXDownloadDlg&, QtWindow& window, const std::wstring& status) {
            if (status != L" Verbindungsaufbau mit MERIDOX an COM-Port 42") return false;
            clicked = Click(window, action.button);
            return true;
          },
          WorkerGone(),
          [&](CMERIDOXDownloadDlg& dlg, QtWindow&, const std::wstring& status) {
            endOfFirst = status;
            port = dlg.ConnectedPort();
            first = bench.Check();
            return true;
          },
          ClickWhenEnabled(action.again), WorkerRunning(), WorkerGone(),
      }),
      std::chrono::seconds(120));

  row.injected = clicked;
  ASSERT_TRUE(run.finished) << Describe(run) << "  device log:\n" << ReadFile(bench.station.simLog);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(Narrow(endOfFirst), Narrow(action.status)) << Describe(run);
  EXPECT_EQ(port, action.button == IDC_STOPDOWNLOAD ? kCom : 0) << "connected after a stop, not after Trennen";
  Account(first, "after the click");
  EXPECT_TRUE(first.unchanged);
  EXPECT_FALSE(first.memoryDeleted);
  EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
  Proof second = bench.Check();
  Account(second, "the next download");
  EXPECT_TRUE(second.complete);
}

// ---- The program killed at random moments ----

// The real program, started in the station folder, killed with SIGKILL as soon as killNow()
// holds; it is asked every 10 ms from the start on, with the time since the start.
void StartAndKill(const std::function<bool(Clock::duration sinceStart)>& killNow) {
  std::string path = TOLVARIN_PATH;
  char* argv[] = {path.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  while (!killNow(Clock::now() - start)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the program ended by itself before the kill";
}

// One station, one device: the program is started and killed again and again, each time at a
// moment of its own; each start finds what the one before left (a temporary file among it).
// Then a start is killed only once it has completed the download on its own: the real program
// saves it as it completes, not when it ends. A last start, not killed, completes the download.
TEST_F(FaultMatrix, KilledAtRandomMomentsLeavesTheOldFileOrTheCompleteOne) {
  row.fault = "program killed (SIGKILL) at random moments";
  auto random = RowRandom(row.fault);
  constexpr int kRecords = 300;
  Bench bench(kRecords);
  // The real program searches at start-up (2 s), downloads in about 5 s and ends by 8.5 s.
  bench.station.WriteSiteFile(kCom, "appendDataInFile=yes\n");
  ASSERT_TRUE(bench.StartDevice({}));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  const std::vector<long> moments = Moments(random, 8, 1500, 9000);
  int unchanged = 0;
  for (long delayMs : moments) {
    SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms");
    StartAndKill([delayMs](Clock::duration since) { return since >= std::chrono::milliseconds(delayMs); });
    ++row.injected;
    // A temporary file of the killed program may be left; the next start replaces it, and the
    // last one, not killed, must leave none.
    Proof proof = bench.Check(/*tempMayBeLeft*/ true);
    Account(proof, "killed after " + std::to_string(delayMs) + " ms");
    unchanged += proof.unchanged;
    bench.Advance(proof, kRecords);
  }

  // Killed once the device memory is empty, that is after the complete download (or after a
  // minute, which fails below).
  StartAndKill([&](Clock::duration since) {
    return ReadFile(bench.station.memory).empty() || since > std::chrono::seconds(60);
  });
  ++row.injected;
  Proof done = bench.Check();
  Account(done, "killed after it completed");
  EXPECT_TRUE(done.complete) << "the real program did not complete a download on its own";
  EXPECT_TRUE(done.memoryDeleted);
  bench.Advance(done, kRecords);

  EndToEndRig::Run run = bench.station.RunDialog(Sequence({WorkerRunning(), WorkerGone()}), std::chrono::seconds(90));
  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_EQ(run.lastStatus(), L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 42") << Describe(run);
  Proof last = bench.Check();
  Account(last, "the start after the last kill");
  EXPECT_TRUE(last.complete);
  EXPECT_TRUE(last.memoryDeleted);
  EXPECT_GT(unchanged, 0) << "the moments span the transfer: some come before it ends";
}

// ---- The target's file system ----

// A private tmpfs inside the station folder (needs root), its target appended to or overwritten.
class SmallDisk : public FaultMatrix, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  std::string Mode() const { return GetParam() ? " (appending)" : " (overwriting)"; }
  Bench bench{600, GetParam()};  // about 33 KB: twice what the small disk holds
  PrivateDisk disk{bench.station.dir / "disk", "size=16k"};
  const fs::path& mountPoint = disk.path();
};

TEST_P(SmallDisk, FullDiskIsToldAndTheNextDownloadCompletesOnceThereIsRoom) {
  row.fault = "full disk" + Mode();
  bench.SetTarget(mountPoint / "out.txt", "old\r\n");
  DownloadMendAndDownloadAgain(
      bench, kNotSaved, L"No space left on device",
      std::wregex(LR"( Download nicht abgeschlossen \(\d+/600\)! - Verbunden mit MERIDOX an COM-Port 42)"),
      [&] { return disk.Remount("size=1m"); });
}

TEST_P(SmallDisk, ReadOnlyFolderIsToldAndTheNextDownloadCompletesOnceWritable) {
  row.fault = "read-only target folder" + Mode();
  bench.SetTarget(mountPoint / "out.txt", "old\r\n");  // written before the folder turns read-only
  ASSERT_TRUE(disk.Remount("size=1m", MS_RDONLY));
  DownloadMendAndDownloadAgain(bench, kReadOnly, L"Schreibschutz", std::wregex(kNotStartedPattern),
                               [&] { return disk.Remount("size=1m"); });
}

INSTANTIATE_TEST_SUITE_P(Matrix, SmallDisk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Append" : "Overwrite"; });

// The target's name is taken by a folder: before the download starts, or while it runs (the
// folder then stands in the way of the final replacement); appending to the target or
// overwriting it.
TEST_F(FaultMatrix, TargetReplacedByAFolder) {
  row.fault = "target replaced by a folder";
  struct Case {
    const char* when;
    int at;  // the record after which the file becomes a folder; 0: before the start
    bool append;
  };
  const Case cases[] = {{"before the start, appending", 0, true},
                        {"during the transfer, appending", 150, true},
                        {"before the start, overwriting", 0, false},
                        {"during the transfer, overwriting", 150, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Bench bench(300, c.append);
    bench.SetTarget(bench.station.dir / "out.txt", "old\r\n");
    auto makeFolder = [&] {
      fs::remove(bench.target);
      fs::create_directory(bench.target);
      WriteFile(bench.target / "inside.txt", "a file of the folder\n");
    };
    if (c.at == 0) makeFolder();
    ASSERT_TRUE(bench.StartDevice({}));
    std::wstring endOfFirst;
    bool folderMade = c.at == 0;

    EndToEndRig::Run run = bench.station.RunDialog(
        Sequence({
            ClickWhenEnabled(IDC_CONNECT), WorkerRunning(),
            [&](CMERIDOXDownloadDlg& dlg, QtWindow&, const std::wstring& status) {
              if (folderMade) return true;
              if (ProgressIndex(status) < c.at) return !dlg.Download().WorkerAlive();
              makeFolder();
              folderMade = true;
              return true;
            },
            WorkerGone(),
            [&](CMERIDOXDownloadDlg&, QtWindow&, const std::wstring& status) {
              endOfFirst = status;
              // The folder is left as it was, and the device keeps every record.
              EXPECT_TRUE(fs::is_directory(bench.target));
              EXPECT_EQ(ReadFile(bench.target / "inside.txt"), "a file of the folder\n");
              EXPECT_FALSE(fs::exists(bench.target.string() + ".tmp"));
              EXPECT_EQ(ReadFile(bench.station.memory), JoinLines(bench.records, "\n"));
              row.compared += static_cast<long long>(bench.records.size());
              // The user moves the folder away and downloads again.
              fs::rename(bench.target, bench.station.dir / "moved-away");
              bench.old = "";
              return true;
            },
            ClickWhenEnabled(IDC_DOWNLOAD), WorkerRunning(), WorkerGone(),
        }),
        std::chrono::seconds(120));

    row.injected += folderMade;
    ASSERT_TRUE(run.finished) << Describe(run);
    EXPECT_TRUE(folderMade);
    // Overwriting asks first; then one message, naming the target. The download after the
    // folder was moved away finds no target and asks nothing.
    ASSERT_EQ(run.boxes.size(), c.append ? 1u : 2u) << Describe(run);
    if (!c.append) {
      EXPECT_EQ(run.boxes[0], L"Datei\n\"" + bench.target.wstring() + L"\"\n\u00fcberschreiben?");
    }
    const std::wstring& failure = run.boxes.back();
    EXPECT_EQ(failure.rfind(c.at == 0 ? kNotAFile : kTargetChanged, 0), 0u) << Describe(run);
    EXPECT_TRUE(Contains(failure, L"\n\n" + bench.target.wstring())) << "the message names the target\n" << Describe(run);
    if (c.at == 0) {
      EXPECT_EQ(Narrow(endOfFirst), " Download nicht gestartet! - Verbunden mit MERIDOX an COM-Port 42");
    } else {
      EXPECT_EQ(Narrow(endOfFirst),
                " Download nicht gespeichert, Datei von anderem Programm ver?ndert! - Verbunden mit MERIDOX an COM-Port 42");
    }
    EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
    Proof second = bench.Check();
    Account(second, "after the folder was moved away");
    EXPECT_TRUE(second.complete);
  }
}

// ---- A clock that steps back, and backups that read the target ----

// The clock stepped back (the repeated autumn hour, a time correction): the time-stamped name this
// download takes is one an earlier download already has. Every earlier file stays byte for byte,
// with the overwrite question answered Yes as the station's --overwrite does; the download takes
// the next free name, "..._2.txt", and asks nothing.
TEST_F(FaultMatrix, ClockSteppedBackOntoATimeStampedName) {
  row.fault = "clock stepped back: the time-stamped name exists";
  Bench bench(100, /*appending*/ false);
  const fs::path folder = bench.station.dir / "stamped";
  fs::create_directories(folder);
  bench.station.WriteSiteFile(kCom, bench.SiteLines() + "addDateAndTime=yes\nsaveInFile=" +
                                        (folder / "MERIDOXData.txt").string() + "\n");
  // Earlier downloads under every name that the stamps of the next minute give.
  std::map<fs::path, std::string> earlier;
  const std::time_t now = std::time(nullptr);
  for (int s = -2; s <= 60; ++s) {
    const std::time_t at = now + s;
    std::tm local{};
    ::localtime_r(&at, &local);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "_%Y-%m-%d_%H-%M-%S", &local);
    const fs::path name = folder / ("MERIDOXData" + std::string(stamp) + ".txt");
    earlier[name] = "an earlier download" + std::string(stamp) + "\r\n";
    WriteFile(name, earlier[name]);
  }
  ASSERT_TRUE(bench.StartDevice({}));

  EndToEndRig::Run run = bench.station.RunDialog(Sequence({ClickWhenEnabled(IDC_CONNECT), WorkerRunning(), WorkerGone()}),
                                             std::chrono::seconds(120));

  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_TRUE(run.boxes.empty()) << "no question for a name the user never chose\n" << Describe(run);
  EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
  for (const auto& [name, content] : earlier) EXPECT_EQ(ReadFile(name), content) << name;
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!earlier.count(entry.path())) written.push_back(entry.path());
  }
  ASSERT_EQ(written.size(), 1u);
  const std::string name = written[0].filename().string();
  ASSERT_TRUE(name.size() > 6 && name.compare(name.size() - 6, 6, "_2.txt") == 0) << name;
  row.injected = earlier.count(folder / (name.substr(0, name.size() - 6) + ".txt")) ? 1 : 0;
  bench.target = written[0];
  bench.old = "";
  Proof proof = bench.Check();
  Account(proof, "the download under the next free name");
  row.compared += static_cast<long long>(earlier.size());
  EXPECT_TRUE(proof.complete);
  EXPECT_TRUE(proof.memoryDeleted);
}

// Backup tools and virus scanners read the target during the transfer and put its access time
// back; touch, chmod and a new link change its details. None of it changes a byte: the download
// completes. (A change of content is refused: OutputFileTest.)
TEST_F(FaultMatrix, TargetReadAndItsDetailsChangedDuringTheTransfer) {
  row.fault = "a backup reads the target during the transfer (access time put back, touch, chmod, a link)";
  Bench bench(300);
  ASSERT_TRUE(bench.StartDevice({}));
  bool acted = false;
  const std::string target = bench.target.string();

  EndToEndRig::Run run = bench.station.RunDialog(
      Sequence({
          ClickWhenEnabled(IDC_CONNECT), WorkerRunning(),
          [&](CMERIDOXDownloadDlg& dlg, QtWindow&, const std::wstring& status) {
            if (ProgressIndex(status) < 150) return !dlg.Download().WorkerAlive();
            struct stat before {};
            ::stat(target.c_str(), &before);
            (void)ReadFile(bench.target);
            const struct timespec restored[2] = {before.st_atim, before.st_mtim};
            const struct timespec touched[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
            acted = ::utimensat(AT_FDCWD, target.c_str(), restored, 0) == 0 &&
                    ::utimensat(AT_FDCWD, target.c_str(), touched, 0) == 0 && ::chmod(target.c_str(), 0640) == 0 &&
                    ::link(target.c_str(), (target + ".bak").c_str()) == 0;
            return true;
          },
          WorkerGone(),
      }),
      std::chrono::seconds(120));

  row.injected = acted ? 1 : 0;
  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_TRUE(acted);
  EXPECT_TRUE(run.boxes.empty()) << Describe(run);
  EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
  Proof proof = bench.Check();
  Account(proof, "the download");
  EXPECT_TRUE(proof.complete);
  EXPECT_TRUE(proof.memoryDeleted);
}

// ---- Other stations and other programs in the target's folder ----

// The real program, started in a folder (whose Tolvarin.ini it reads), killed when this ends.
class Program {
 public:
  explicit Program(const fs::path& folder) {
    std::string path = TOLVARIN_PATH;
    char* argv[] = {path.data(), nullptr};
    m_pid = ::fork();
    if (m_pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv);
      ::_exit(127);
    }
  }
  ~Program() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool started() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// Two stations, each with its own device, download into one target in append mode with memory
// deletion on; the second starts while the first is in the middle of its transfer. The second
// must start nothing and say why, the first must complete untouched; the second's download,
// repeated once the first is done, then completes too. Every record of each device ends up in
// the target or is still on its device.
TEST_F(FaultMatrix, TwoStationsOneTarget) {
  row.fault = "two instances, one target";
  constexpr int kRecords = 1200;
  constexpr int kOtherCom = 43;
  EndToEndRig station;  // the second station: this process, the real window
  const fs::path target = station.dir / "shared" / "MERIDOXData.txt";
  fs::create_directories(target.parent_path());
  const std::string old = "the previous download\r\n";
  WriteFile(target, old);

  // The first station: the real program in a folder of its own, its device on COM43.
  const fs::path firstDir = station.dir / "first";
  fs::create_directories(firstDir);
  const fs::path firstMemory = firstDir / "device-memory.txt";
  const std::vector<std::string> firstRecords = SampleRecords(kRecords, 1);
  WriteFile(firstMemory, JoinLines(firstRecords, "\n"));
  WriteFile(firstDir / "Tolvarin.ini", "searchAndConnectOnStartup=yes\nautomaticDownload=yes\nfixedCOMPort=" +
                                           std::to_string(kOtherCom) + "\nsaveInFile=" + target.string() +
                                           "\ndeleteMERIDOXData=yes\naddDateAndTime=no\nexportToExcel=no\n"
                                           "appendDataInFile=yes\ndisableUI=yes\n");
  SimulatedDevice firstDevice(kOtherCom, {"--records", firstMemory.string(), "--baud", "0"});
  ASSERT_TRUE(firstDevice.ready());

  // The second station: this window on COM42, started by hand once the first is transferring.
  const std::vector<std::string> secondRecords = SampleRecords(kRecords, kRecords + 1);
  station.WriteMemory(secondRecords);
  station.WriteSiteFile(kCom, "searchAndConnectOnStartup=no\nappendDataInFile=yes\nsaveInFile=" + target.string() + "\n");
  SimulatedDevice secondDevice(kCom, {"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(secondDevice.ready());

  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Program first(firstDir);
  ASSERT_TRUE(first.started());
  // The first station's transfer is under way once its temporary file has grown past the old content.
  const fs::path temp = target.string() + ".tmp";
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  auto transferring = [&] {
    std::error_code missing;
    const auto size = fs::file_size(temp, missing);
    return !missing && size > old.size() + 2000;
  };
  while (Clock::now() < deadline && !transferring()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(temp)) << "the first station did not start its transfer";

  std::wstring endOfSecond;
  bool firstDoneBeforeSecondEnded = true;
  EndToEndRig::Run run = station.RunDialog(
      Sequence({
          ClickWhenEnabled(IDC_CONNECT), WorkerRunning(), WorkerGone(),
          [&](CMERIDOXDownloadDlg&, QtWindow&, const std::wstring& status) {
            endOfSecond = status;
            // The second station started nothing: its device keeps every record.
            EXPECT_EQ(ReadFile(station.memory), JoinLines(secondRecords, "\n"));
            firstDoneBeforeSecondEnded = ReadFile(firstMemory).empty();
            return true;
          },
          // The first station completes: its device memory is deleted once its records are saved.
          [&](CMERIDOXDownloadDlg&, QtWindow&, const std::wstring&) {
            return ReadFile(firstMemory).empty() && !fs::exists(temp);
          },
          ClickWhenEnabled(IDC_DOWNLOAD), WorkerRunning(), WorkerGone(),
      }),
      std::chrono::seconds(120));

  row.injected = AnyBoxHas(run, kInUse) ? 1 : 0;
  ASSERT_TRUE(run.finished) << Describe(run);
  EXPECT_FALSE(firstDoneBeforeSecondEnded) << "the second station must meet the first one's transfer";
  EXPECT_TRUE(AnyBoxHas(run, kInUse) && AnyBoxHas(run, target.wstring())) << Describe(run);
  EXPECT_EQ(Narrow(endOfSecond), Narrow(kNotStarted));
  // The first station's records, then the second's: each device's records once, in order.
  Proof secondProof = CheckDownload(target, old + JoinLines(firstRecords), true, secondRecords, station.memory);
  Account(secondProof, "both stations");
  row.compared += kRecords;  // the first station's, compared as the old content of the second's
  EXPECT_TRUE(secondProof.complete);
  EXPECT_TRUE(secondProof.memoryDeleted);
  EXPECT_TRUE(ReadFile(firstMemory).empty());
  EXPECT_EQ(run.lastStatus(), kComplete) << Describe(run);
  if (secondProof.complete) row.completed = 2;
}

// A link planted under the temporary name, pointing at another file: it is never written
// through, the download does not start, and once the link is gone the download completes.
TEST_F(FaultMatrix, LinkAtTheTemporaryName) {
  row.fault = "a link at the temporary name";
  Bench bench(300);
  const fs::path victim = bench.station.dir / "someone-elses-file.txt";
  WriteFile(victim, "not ours\n");
  const fs::path temp = bench.target.string() + ".tmp";
  fs::create_symlink(victim, temp);
  DownloadMendAndDownloadAgain(bench, kInTheWay, temp.wstring(), std::wregex(kNotStartedPattern), [&] {
    // Neither written through nor removed: the user takes the link away.
    EXPECT_EQ(ReadFile(victim), "not ours\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp)));
    return fs::remove(temp);
  }, /*tempNameTaken*/ true);
  EXPECT_EQ(ReadFile(victim), "not ours\n");
}

// ---- The simulator's power switch itself ----

TEST(SimulatorPowerSwitch, OffFallsSilentAndOnAnswersAgain) {
  EndToEndRig station;
  station.WriteMemory(SampleRecords(5));
  SimulatedDevice sim(kCom, {"--records", station.memory.string(), "--baud", "0", "--log", station.simLog.string()});
  ASSERT_TRUE(sim.ready());
  // The switch is a signal: the device has acted on it once its log says so.
  auto logged = [&](const char* event) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (CountSimEvents(station.simLog, event) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return CountSimEvents(station.simLog, event) > 0;
  };
  char name[256] = "Any ";
  ASSERT_EQ(initMERIDOXDll(kCom, 38400, ""), MERIDOX_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(isMERIDOXConnected(name), MERIDOX_OK);
  ASSERT_TRUE(sim.SwitchOff());
  ASSERT_TRUE(logged("switched off"));
  EXPECT_NE(isMERIDOXConnected(name), MERIDOX_OK);
  ASSERT_TRUE(sim.SwitchOn());
  ASSERT_TRUE(logged("switched on"));
  EXPECT_EQ(isMERIDOXConnected(name), MERIDOX_OK);
  exitMERIDOXDll();
}

}  // namespace
}  // namespace tolvarin::test
