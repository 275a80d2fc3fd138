// Download efficiency: complete downloads through the real device library from meridox-sim at
// 38400 baud, measured against the bound that the line and the worker's own pacing set:
//
//   bound = sum over records of max(bytes x 10 / 38400 s, 10 ms) + 1.5 s
//
// and, for the same runs, the process's CPU share and its peak resident size.
//
// Then the same download by the programs a station runs, each as a process of its own: the
// window program (offscreen) and the station mode (tolvarin --station). Their transfer is timed
// by the simulator's own log, from the device's count (the transfer opened) to the deletion of its
// memory (the file replaced), against the bound of the line and the worker's pacing alone:
//
//   payload bound = sum over records of max(bytes x 10 / 38400 s, 10 ms)
//
// and their peak resident size is the kernel's (VmHWM).
//
//   tolvarin_bench_download [--no-programs] [COUNT...]     (default: 1000 10000 100000)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/MERIDOXDownloadDlg.h"
#include "bench/BenchRig.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;

constexpr int kPort = 240;
constexpr double kBaud = 38400;

// Sample records of 40 to 60 bytes, the same sequence for every run. Generated on the fly, so
// that the benchmark's own memory does not grow with the record count.
class RecordSource {
 public:
  std::string Next() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789;.,-";
    std::size_t length = 40 + Random() % 21;
    std::string record;
    for (std::size_t k = 0; k < length; ++k) record.push_back(kAlphabet[Random() % (sizeof kAlphabet - 1)]);
    return record;
  }

 private:
  std::uint32_t Random() { return (m_state = m_state * 1664525u + 1013904223u) >> 16; }
  std::uint32_t m_state = 12345;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Writes the device memory of count records; returns the payload bound (without fixed waits).
double WriteMemory(const fs::path& file, int count) {
  double bound = 0;
  RecordSource source;
  std::ofstream memory(file, std::ios::binary);
  for (int i = 0; i < count; ++i) {
    std::string record = source.Next();
    memory << record << '\n';
    bound += std::max(static_cast<double>(record.size()) * 10 / kBaud, 0.010);
  }
  return bound;
}

// The file holds every record as one line ending in CR LF, in order, and nothing else.
bool HoldsEveryRecord(const fs::path& output, int count) {
  RecordSource source;
  std::ifstream in(output, std::ios::binary);
  std::string line;
  for (int i = 0; i < count; ++i) {
    if (!std::getline(in, line) || line != source.Next() + "\r") return false;
  }
  return in.peek() == std::char_traits<char>::eof();
}

// One complete download of count records; peak is the resident peak right after the transfer.
bool RunOnce(int count, const fs::path& folder, long& peak) {
  fs::path recordsFile = folder / ("memory-" + std::to_string(count) + ".txt");
  fs::path output = folder / ("out-" + std::to_string(count) + ".txt");
  const double bound = 1.5 + WriteMemory(recordsFile, count);

  pid_t simulator = StartSimulator(kPort, {"--records", recordsFile.string(), "--baud", "38400"});
  if (simulator < 0) return false;

  BenchRig rig;
  HeadlessWindow& window = rig.window;
  window.fileName = output.wstring();
  NoPortMap ports;
  DialogServices services = rig.Services(ports);

  unsigned result = 0;
  double wall = 0, cpu = 0;
  {
    CMERIDOXDownloadDlg dlg(services);
    dlg.GetConnection().Reset();
    dlg.GetSettings().Set(Setting::SaveAs, kSaveToFile);
    dlg.GetSettings().Set(Setting::AddDateTime, 0);
    dlg.GetSettings().Set(Setting::AppendDataInFile, 0);
    dlg.GetSettings().Set(Setting::DeleteMemory, 0);
    if (dlg.GetConnection().ConnectToPort(kPort) != kPort) {
      std::fprintf(stderr, "no device on COM%d\n", kPort);
    } else {
      dlg.Download().Claim();
      double cpuBefore = CpuSeconds();
      auto start = std::chrono::steady_clock::now();
      result = dlg.Download().Run();
      wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      cpu = CpuSeconds() - cpuBefore;
    }
    dlg.GetConnection().Device().Exit();
  }
  StopSimulator(simulator);

  peak = PeakRssKb();
  const bool correct = result == static_cast<unsigned>(count) && window.boxes == 0 && HoldsEveryRecord(output, count);
  std::printf("%7d records  measured %8.2f s  bound %8.2f s  efficiency %.3f  cpu %5.2f%%  peak rss %6ld kB  %s\n",
              count, wall, bound, wall > 0 ? bound / wall : 0.0, wall > 0 ? 100 * cpu / wall : 0.0, peak,
              correct ? "file complete" : "FILE WRONG");
  if (!correct) std::printf("        final status: %ls\n", window.Status().c_str());
  std::fflush(stdout);
  fs::remove(output);
  return correct;
}

// The moments of the first event of the simulator's log that begins with each prefix, in seconds
// since it started; negative when there is none.
double EventTime(const fs::path& log, const std::string& prefix) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const std::string::size_type blank = line.find(' ');
    if (blank != std::string::npos && line.compare(blank + 1, prefix.size(), prefix) == 0)
      return std::atof(line.substr(0, blank).c_str());
  }
  return -1;
}

// The kernel's peak resident size of a process (VmHWM), in kB; 0 when it cannot be read.
long PeakRssOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The same download by a program as a station runs it: the window program (offscreen; it stays
// open afterwards and is ended) or the station mode, in a station folder whose Tolvarin.ini
// searches at start-up, downloads, and deletes the device memory.
bool RunProgram(bool station, int count, const fs::path& folder) {
  const fs::path place = folder / (station ? "station" : "window");
  fs::create_directories(place);
  const fs::path recordsFile = place / "memory.txt";
  const fs::path output = place / "out.txt";
  const fs::path log = place / "sim.log";
  fs::remove(output);
  fs::remove(log);
  const double bound = WriteMemory(recordsFile, count);
  std::ofstream(place / "Tolvarin.ini")
      << "searchAndConnectOnStartup=yes\nautomaticDownload=yes\nfixedCOMPort=" << kPort << "\nsaveInFile="
      << output.string() << "\ndeleteMERIDOXData=yes\naddDateAndTime=no\nexportToExcel=no\nappendDataInFile=no\n";

  pid_t simulator = StartSimulator(kPort, {"--records", recordsFile.string(), "--baud", "38400", "--log", log.string()});
  if (simulator < 0) return false;

  std::vector<std::string> args = {TOLVARIN_PATH};
  if (station) args.push_back("--station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t program = fork();
  if (program == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(place.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (station) {
      unsetenv("QT_QPA_PLATFORM");
      unsetenv("DISPLAY");
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    execv(TOLVARIN_PATH, argv.data());
    _exit(127);
  }

  // Done once the device memory is deleted: the file has been replaced before that. A program
  // that takes more than twice the bound and a minute is not waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 + static_cast<int>(2 * bound));
  long peak = 0;
  bool ended = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    rusage usage{};
    if (wait4(program, &status, WNOHANG, &usage) == program) {
      ended = true;
      peak = usage.ru_maxrss;
      break;
    }
    // The station mode ends by itself; the window stays open and is read a moment later.
    if (!station && EventTime(log, "delete") >= 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      peak = PeakRssOf(program);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
  }
  StopSimulator(simulator);

  const double transfer = EventTime(log, "delete") - EventTime(log, "open 1 of");
  const bool correct = HoldsEveryRecord(output, count) && (!station || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  std::printf("%7d records  %-14s transfer %8.2f s  payload bound %8.2f s  efficiency %.3f  peak rss %6ld kB  %s\n",
              count, station ? "station mode" : "window program", transfer, bound, transfer > 0 ? bound / transfer : 0.0,
              peak, correct ? "file complete" : "FILE WRONG");
  std::fflush(stdout);
  return correct;
}

}  // namespace
}  // namespace tolvarin

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<int> counts;
  bool programs = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-programs") == 0) {
      programs = false;
    } else {
      counts.push_back(std::atoi(argv[i]));
    }
  }
  if (counts.empty()) counts = {1000, 10000, 100000};
  // Ascending, so that the peak resident size after each run is that run's own peak.
  std::sort(counts.begin(), counts.end());

  // A private ports folder: the simulator registers its port there, the library looks it up there.
  char pattern[] = "/tmp/tolvarin-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  fs::path folder = pattern;
  setenv("XDG_CONFIG_HOME", pattern, 1);

  std::printf("download at 38400 baud, goals: efficiency >= 0.90, cpu < 5%%, peak rss of the largest run within "
              "2048 kB of the smallest\n");
  bool ok = true;
  long firstPeak = 0, lastPeak = 0;
  for (int count : counts) {
    ok = tolvarin::RunOnce(count, folder, lastPeak) && ok;
    if (firstPeak == 0) firstPeak = lastPeak;
  }
  if (counts.size() > 1) std::printf("peak rss growth from the smallest to the largest run: %ld kB\n", lastPeak - firstPeak);
  if (programs) {
    // The programs get a home of their own: their settings and journals stay in the bench's folder.
    setenv("HOME", pattern, 1);
    setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    std::printf("the same downloads by the programs a station runs (goal: the station mode's efficiency equal to the "
                "window program's within noise, its peak rss below it)\n");
    for (int count : counts) {
      ok = tolvarin::RunProgram(false, count, folder) && ok;
      ok = tolvarin::RunProgram(true, count, folder) && ok;
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return ok ? 0 : 1;
}
