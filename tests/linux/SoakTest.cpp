// The soak: many downloads in one run of the program (one dialog, connecting again before each),
// each with a fault of the fault matrix drawn at random from a seed. Every download is checked
// as in the matrix (the target unchanged or complete, byte for byte; no temporary file; the device
// memory deleted only after a complete, saved transfer), no worker may hang, and the resident
// size is printed at the start, after the first download and at the end.
//
//   tolvarin_soak [DOWNLOADS] [RECORDS]      (default 50 and 5000; TOLVARIN_SEED picks the faults)
//
// The last line is "N passed, N failed", counting downloads.
#include <malloc.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <regex>

#include "tests/linux/EndToEndRig.h"
#include "ui/Window_qt.h"

namespace tolvarin::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int g_downloads = 50;
int g_records = 5000;
int g_passed = 0;
int g_failed = 0;

constexpr int kCom = 44;
constexpr const char* kDiskSize = "size=64m";  // the target's file system: room for 50 x 5000 records
constexpr const wchar_t* kComplete = L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 44";
constexpr const wchar_t* kConnected = L" Verbunden mit MERIDOX an COM-Port 44";
constexpr const wchar_t* kDisconnected = L" MERIDOX nicht verbunden.";

enum class Fault { DropAt, NotReady24, NotReady25, Noise, LostAnswer, OffInTime, OffTooLate, Stop, Disconnect, Folder, FullDisk, ReadOnly };

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::DropAt: return "link lost";
    case Fault::NotReady24: return "24 not-ready answers";
    case Fault::NotReady25: return "25 not-ready answers";
    case Fault::Noise: return "line noise";
    case Fault::LostAnswer: return "an answer lost on the line";
    case Fault::OffInTime: return "device off, back on in time";
    case Fault::OffTooLate: return "device off, back on too late";
    case Fault::Stop: return "stop button";
    case Fault::Disconnect: return "disconnect (Trennen)";
    case Fault::Folder: return "target replaced by a folder";
    case Fault::FullDisk: return "full disk";
    case Fault::ReadOnly: return "read-only target folder";
  }
  return "?";
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The resident size, after the allocator has given back the free memory it keeps (of every
// thread's arena): what the program holds, not what the allocator happens to cache.
long InUseKb() {
  ::malloc_trim(0);
  return ResidentKb();
}

// One download of the soak: its fault and what became of it.
struct Download {
  int number = 0;
  Fault fault{};
  std::string detail;        // the fault's parameters, printed
  int at = 0;                // the record at which a runtime fault strikes (0: at once)
  long offMs = 0;            // OffInTime: how long the device stays off
  std::vector<std::string> simOptions;
  bool injected = false;
  std::optional<Clock::time_point> offSince;
  bool switchedOn = false;
  Clock::time_point started;
  std::size_t boxesBefore = 0;
};

class Soak {
 public:
  Soak(EndToEndRig& station, std::uint64_t seed, const PrivateDisk& disk, const fs::path& target)
      : m_station(station), m_random(seed), m_disk(disk), m_target(target),
        m_expected(station.dir / "expected-target") {
    WriteFile(m_expected, "");  // no target yet
    m_faults = {Fault::DropAt, Fault::NotReady24, Fault::NotReady25, Fault::Noise, Fault::LostAnswer, Fault::OffInTime,
                Fault::OffTooLate, Fault::Stop, Fault::Disconnect, Fault::Folder};
    if (disk.mounted()) {
      m_faults.push_back(Fault::FullDisk);
      m_faults.push_back(Fault::ReadOnly);
    }
    NewRecords();
  }

  // One tick of the user-interface thread; true when the soak is over.
  bool Tick(CMERIDOXDownloadDlg& dlg, QtWindow& window, const std::wstring& status, EndToEndRig::Run& run) {
    switch (m_stage) {
      case Stage::Prepare:
        if (m_current.number == g_downloads) return true;
        Prepare(dlg, window);
        m_stage = Stage::Connect;
        return false;
      case Stage::Connect:
        if (!Click(window, IDC_CONNECT)) return false;
        m_current.started = Clock::now();
        m_current.boxesBefore = run.boxes.size();
        // OnConnect has returned: connected, the worker runs (automatic download).
        if (!dlg.Download().WorkerAlive()) {
          Fail("no download after connecting: " + Narrow(window.GetText(IDC_STATUS)));
          ++g_failed;
          m_stage = Stage::Prepare;
          return m_current.number == g_downloads;
        }
        m_stage = Stage::Inject;
        return false;
      case Stage::Inject:
        if (Stuck()) return true;
        if (Inject(dlg, window, status)) m_stage = Stage::WaitEnd;
        return false;
      case Stage::WaitEnd:
        if (Stuck()) return true;
        if (dlg.Download().Busy() || dlg.Download().WorkerAlive()) return false;
        Check(status, run);
        m_stage = Stage::Prepare;
        if (m_current.number == 1) m_rssAfterFirst = InUseKb();
        return m_current.number == g_downloads;
    }
    return true;
  }

  void UseDevice(std::unique_ptr<SimulatedDevice> sim) { m_sim = std::move(sim); }
  long rssAfterFirst() const { return m_rssAfterFirst; }
  long injected() const { return m_injected; }
  long completed() const { return m_completed; }
  long long compared() const { return m_compared; }
  long long lost() const { return m_lost; }
  bool stuck() const { return m_stuck; }
  int done() const { return m_current.number; }

 private:
  enum class Stage { Prepare, Connect, Inject, WaitEnd };

  void NewRecords() {
    m_records = SampleRecords(g_records, m_nextRecord);
    m_nextRecord += g_records;
    m_station.WriteMemory(m_records);
  }

  void Prepare(CMERIDOXDownloadDlg&, QtWindow& window) {
    Download d;
    d.number = m_current.number + 1;
    d.fault = m_faults[std::uniform_int_distribution<std::size_t>(0, m_faults.size() - 1)(m_random)];
    auto record = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); };
    const int last = std::max(1, g_records * 95 / 100);  // a fault at the very end may miss the transfer
    switch (d.fault) {
      case Fault::DropAt:
        d.at = record(1, g_records);
        d.simOptions = {"--drop-at", std::to_string(d.at)};
        d.detail = "at record " + std::to_string(d.at);
        break;
      case Fault::NotReady24:
      case Fault::NotReady25: {
        d.at = record(1, g_records);
        const int count = d.fault == Fault::NotReady24 ? 24 : 25;
        d.simOptions = {"--not-ready", std::to_string(d.at) + ":" + std::to_string(count)};
        d.detail = "at record " + std::to_string(d.at);
        break;
      }
      case Fault::Noise: {
        static const char* kLevels[] = {"0.01", "0.05", "0.10"};
        const char* level = kLevels[record(0, 2)];
        const std::string seed = std::to_string(record(1, 1000000));
        d.simOptions = {"--noise", level, "--seed", seed};
        d.detail = std::string(level) + " seed " + seed;
        break;
      }
      case Fault::LostAnswer: {
        // The answer to the worker's first probe, to one of the first commands, or to the
        // link initialisation.
        static const char* kKinds[] = {"pong:2", "result:", "init-ack:1"};
        std::string lose = kKinds[record(0, 2)];
        if (lose == "result:") lose += std::to_string(record(1, 12));
        d.simOptions = {"--lose", lose};
        d.detail = lose;
        break;
      }
      case Fault::OffInTime:
        d.at = record(1, last);
        d.offMs = record(500, 12000);
        d.detail = "at record " + std::to_string(d.at) + " for " + std::to_string(d.offMs) + " ms";
        break;
      case Fault::OffTooLate:
      case Fault::Stop:
        d.at = record(1, last);
        d.detail = "at record " + std::to_string(d.at);
        break;
      case Fault::Disconnect:
        d.at = record(0, last);
        d.detail = d.at == 0 ? "before the first record" : "at record " + std::to_string(d.at);
        break;
      case Fault::Folder:
      case Fault::FullDisk:
      case Fault::ReadOnly:
        break;
    }
    m_current = d;
    std::printf("download %d/%d: %s%s%s\n", d.number, g_downloads, FaultName(d.fault), d.detail.empty() ? "" : " ",
                d.detail.c_str());
    std::fflush(stdout);

    // A device of its own for each download, with this download's faults. The program lets go
    // of the port first, as a user who plugs in another device would.
    Click(window, IDC_DISCONNECT);
    std::vector<std::string> options = {"--records", m_station.memory.string(), "--baud", "0", "--log",
                                        m_station.simLog.string()};
    options.insert(options.end(), d.simOptions.begin(), d.simOptions.end());
    m_sim.reset();
    WriteFile(m_station.simLog, "");
    m_sim = std::make_unique<SimulatedDevice>(kCom, options);
    if (!m_sim->ready()) ADD_FAILURE() << "meridox-sim did not start";

    // The file system's faults stand before the download begins.
    switch (d.fault) {
      case Fault::Folder:
        if (fs::exists(m_target)) fs::rename(m_target, Aside());
        fs::create_directory(m_target);
        m_current.injected = true;
        break;
      case Fault::FullDisk: {
        // Room for the copy of the target and about half of the new records.
        const std::uintmax_t room = fs::file_size(m_expected) + JoinLines(m_records).size() / 2;
        const std::uintmax_t free = fs::space(m_target.parent_path()).available;
        if (free > room) Fill(free - room);
        m_current.injected = true;
        break;
      }
      case Fault::ReadOnly:
        m_current.injected = Remount(MS_RDONLY);
        break;
      default:
        break;
    }
  }

  // The fault that strikes while the transfer runs; true once nothing more is to be done.
  bool Inject(CMERIDOXDownloadDlg& dlg, QtWindow& window, const std::wstring& status) {
    Download& d = m_current;
    const bool alive = dlg.Download().WorkerAlive();
    // Record 0: as soon as the download has begun, before the first record.
    const bool due = d.at == 0 ? alive : ProgressIndex(status) >= d.at;
    switch (d.fault) {
      case Fault::Stop:
      case Fault::Disconnect:
        if (!alive) return true;
        if (!due) return false;
        d.injected = Click(window, d.fault == Fault::Stop ? IDC_STOPDOWNLOAD : IDC_DISCONNECT);
        return d.injected || ProgressIndex(status) < 0;
      case Fault::OffInTime:
      case Fault::OffTooLate:
        if (!d.offSince) {
          if (!alive) return true;
          if (!due) return false;
          d.injected = m_sim->SwitchOff();
          d.offSince = Clock::now();
          return d.fault == Fault::OffTooLate;
        }
        // On again after its time, or at once when the download is over already (the last
        // records may have reached the program before the device went off).
        if (alive && Clock::now() - *d.offSince < std::chrono::milliseconds(d.offMs)) return false;
        d.switchedOn = m_sim->SwitchOn();
        return true;
      default:
        return true;
    }
  }

  bool Stuck() {
    // Far beyond the longest a download can take: the records at the worker's pace, a stall of
    // the device, four reconnections.
    const auto limit = std::chrono::seconds(180) + std::chrono::milliseconds(30LL * g_records);
    if (Clock::now() - m_current.started < limit) return false;
    Fail("the worker did not end within " + std::to_string(Seconds(limit)) + " s: stuck");
    m_stuck = true;
    return true;
  }

  void Fail(const std::string& why) {
    ADD_FAILURE() << "download " << m_current.number << " (" << FaultName(m_current.fault) << " " << m_current.detail
                  << "): " << why;
    m_ok = false;
  }

  void Check(const std::wstring& status, EndToEndRig::Run& run) {
    Download& d = m_current;
    m_ok = true;
    auto expect = [&](bool condition, const std::string& what) {
      if (!condition) Fail(what);
    };
    std::vector<std::wstring> boxes(run.boxes.begin() + static_cast<std::ptrdiff_t>(d.boxesBefore), run.boxes.end());
    run.boxes.clear();  // the soak must not grow with its boxes

    // The file system's faults are taken away again, then the rules are checked.
    bool folderIntact = true;
    if (d.fault == Fault::Folder) {
      folderIntact = fs::is_directory(m_target) && fs::is_empty(m_target);
      fs::remove(m_target);
      if (fs::exists(Aside())) fs::rename(Aside(), m_target);
    }
    if (d.fault == Fault::FullDisk) fs::remove(Filler());
    if (d.fault == Fault::ReadOnly) Remount(0);
    const Proof proof = CheckAppendedDownload(m_target, m_expected, m_records, m_station.memory);
    expect(proof.problem.empty(), proof.problem);
    expect(proof.bytesLost == 0, std::to_string(proof.bytesLost) + " bytes lost");

    const std::string shown = Narrow(status);
    const std::wregex incomplete(LR"( Download nicht abgeschlossen \(\d+/\d+\)! - .*)");
    const std::wregex notStarted(LR"( Download nicht gestartet! - Verbunden mit MERIDOX an COM-Port 44)");
    switch (d.fault) {
      case Fault::DropAt:
      case Fault::NotReady24:
      case Fault::NotReady25:
      case Fault::Noise:
      case Fault::LostAnswer:
        for (const char* event : {"drop ", "not-ready ", "noise ", "lost "})
          d.injected = d.injected || CountSimEvents(m_station.simLog, event) > 0;
        expect(status == kComplete, "status " + shown);
        expect(proof.complete && proof.memoryDeleted, "not complete, or the memory kept");
        expect(boxes.empty(), "a message box");
        break;
      case Fault::OffInTime:
      case Fault::OffTooLate:
        if (proof.complete) {
          // Complete while on, or with the last records on their way when it went off: then
          // the device could not delete its memory, and the user is told.
          expect(status == kComplete, "status " + shown);
          expect(proof.memoryDeleted ? boxes.empty() : boxes.size() == 1, "the memory kept without a word, or a box");
        } else {
          expect(d.fault == Fault::OffTooLate, "not complete");
          expect(std::regex_match(status, incomplete), "status " + shown);
          expect(proof.unchanged && !proof.memoryDeleted, "the target changed or the memory was deleted");
        }
        break;
      case Fault::Stop:
      case Fault::Disconnect:
        if (d.injected) {
          expect(status == (d.fault == Fault::Stop ? kConnected : kDisconnected), "status " + shown);
          expect(proof.memoryDeleted == proof.complete, "the memory deleted without the complete file");
        } else {
          expect(status == kComplete && proof.complete, "status " + shown);
        }
        expect(boxes.empty(), "a message box");
        break;
      case Fault::Folder:
      case Fault::FullDisk:
      case Fault::ReadOnly:
        expect(std::regex_match(status, incomplete) || std::regex_match(status, notStarted), "status " + shown);
        expect(!boxes.empty(), "the user was not told");
        expect(proof.unchanged && !proof.memoryDeleted, "the target changed or the memory was deleted");
        expect(folderIntact, "the folder was changed");
        break;
    }

    m_injected += d.injected;
    m_compared += proof.compared;
    m_lost += proof.bytesLost;
    m_completed += proof.complete;
    (m_ok ? g_passed : g_failed) += 1;
    std::printf("download %d/%d: %s, %lld records compared, %lld bytes lost, %.1f s, VmRSS %ld KiB: %s\n", d.number,
                g_downloads,
                proof.complete ? "complete" : proof.unchanged ? "target unchanged, records kept on the device" : "BROKEN",
                proof.compared, proof.bytesLost, Seconds(Clock::now() - d.started), InUseKb(),
                m_ok ? "passed" : "FAILED");
    std::fflush(stdout);

    // The next download: the target as it is now is what it must keep; a device that was
    // emptied collects new records, one that kept them hands the same ones over again.
    if (proof.complete) {
      std::ofstream(m_expected, std::ios::binary | std::ios::app) << JoinLines(m_records);
      NewRecords();
    }
  }

  fs::path Aside() const { return m_target.string() + ".aside"; }
  // A file of size bytes beside the target, written a piece at a time.
  void Fill(std::uintmax_t size) {
    std::ofstream out(Filler(), std::ios::binary);
    const std::string piece(1 << 20, 'x');
    while (size > 0 && out) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(size, piece.size()));
      out.write(piece.data(), static_cast<std::streamsize>(n));
      size -= n;
    }
  }
  fs::path Filler() const { return m_target.parent_path() / "filler"; }
  bool Remount(unsigned long flags) {
    return m_disk.Remount(kDiskSize, flags);
  }

  EndToEndRig& m_station;
  std::mt19937_64 m_random;
  const PrivateDisk& m_disk;  // the target's file system
  fs::path m_target;
  fs::path m_expected;  // what the target must hold before the download under way: its history
  std::vector<Fault> m_faults;
  std::vector<std::string> m_records;
  int m_nextRecord = 1;
  std::unique_ptr<SimulatedDevice> m_sim;
  Stage m_stage = Stage::Prepare;
  Download m_current;
  bool m_ok = true;
  bool m_stuck = false;
  long m_rssAfterFirst = 0;
  long m_injected = 0;
  long m_completed = 0;
  long long m_compared = 0;
  long long m_lost = 0;
};

TEST(Soak, ManyDownloadsWithFaultsInOneRunOfTheProgram) {
  const std::uint64_t seed = SeedFromEnvironment(20261216);
  std::printf("soak: %d downloads of %d records, seed %llu (TOLVARIN_SEED)\n", g_downloads, g_records,
              static_cast<unsigned long long>(seed));
  EndToEndRig station;
  station.statusLimit = 64;

  // The target on a file system of its own, so that it can be filled and made read-only (root).
  const PrivateDisk disk(station.dir / "disk", kDiskSize);
  if (!disk.mounted()) std::printf("soak: no tmpfs (needs root): the full disk and the read-only folder are left out\n");
  const fs::path target = disk.path() / "MERIDOXData.txt";
  station.WriteSiteFile(kCom, "searchAndConnectOnStartup=no\nappendDataInFile=yes\nsaveInFile=" + target.string() + "\n");

  Soak soak(station, seed, disk, target);
  // The program finds the port at start-up, as at a station; each download then brings a
  // device of its own to the same port.
  auto first = std::make_unique<SimulatedDevice>(kCom, std::vector<std::string>{"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(first->ready());
  soak.UseDevice(std::move(first));
  const long rssStart = InUseKb();
  const auto start = Clock::now();
  EndToEndRig::Run run;  // the boxes of the download under way
  EndToEndRig::Run result = station.RunDialog(
      [&](CMERIDOXDownloadDlg& dlg, QtWindow& window, const std::wstring& status) {
        return soak.Tick(dlg, window, status, run);
      },
      std::chrono::seconds(24 * 3600), [&](const std::wstring& text, unsigned style) {
        run.boxes.push_back(text);
        return (style & 0xF) == MsgYesNo ? static_cast<int>(ResultYes) : static_cast<int>(ResultOk);
      });
  const long rssEnd = InUseKb();

  std::printf("soak: %d downloads in %.0f s; faults injected %ld, downloads completed %ld, records compared %lld, "
              "bytes lost %lld\n",
              soak.done(), Seconds(Clock::now() - start), soak.injected(), soak.completed(), soak.compared(), soak.lost());
  std::printf("soak: VmRSS %ld KiB at the start, %ld KiB after the first download, %ld KiB at the end (%+ld KiB)\n",
              rssStart, soak.rssAfterFirst(), rssEnd, rssEnd - soak.rssAfterFirst());
  EXPECT_TRUE(result.finished) << "the soak did not reach its end";
  EXPECT_FALSE(soak.stuck());
  EXPECT_EQ(soak.done(), g_downloads);
  EXPECT_EQ(soak.lost(), 0);
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer keeps freed memory in quarantine
  // The first download brings the window's and the library's one-time set-up; from there on
  // the program must not grow with the number of downloads.
  if (soak.done() > 1) {
    EXPECT_LE(rssEnd - soak.rssAfterFirst(), 2048) << "KiB of growth";
  }
#endif
}

}  // namespace
}  // namespace tolvarin::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using tolvarin::test::g_downloads;
  using tolvarin::test::g_records;
  if (argc > 1) g_downloads = std::atoi(argv[1]);
  if (argc > 2) g_records = std::atoi(argv[2]);
  if (g_downloads < 1 || g_records < 1) {
    std::fprintf(stderr, "usage: tolvarin_soak [DOWNLOADS] [RECORDS]\n");
    return 2;
  }
  ::testing::AddGlobalTestEnvironment(new tolvarin::test::QtApplicationEnvironment("tolvarin_soak"));
  const int result = RUN_ALL_TESTS();
  std::printf("%d passed, %d failed\n", tolvarin::test::g_passed, tolvarin::test::g_failed);
  return result != 0 || tolvarin::test::g_failed != 0 ? 1 : 0;
}
