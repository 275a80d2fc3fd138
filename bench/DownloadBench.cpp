// Download efficiency: complete downloads through the real device library from meridox-sim at
// 38400 baud, measured against the bound that the line and the worker's own pacing set:
//
//   bound = sum over records of max(bytes x 10 / 38400 s, 10 ms) + 1.5 s
//
// and, for the same runs, the process's CPU share and its peak resident size.
//
//   tolvarin_bench_download [COUNT...]     (default: 1000 10000 100000)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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

// One complete download of count records; peak is the resident peak right after the transfer.
bool RunOnce(int count, const fs::path& folder, long& peak) {
  fs::path recordsFile = folder / ("memory-" + std::to_string(count) + ".txt");
  fs::path output = folder / ("out-" + std::to_string(count) + ".txt");
  double bound = 1.5;
  {
    RecordSource source;
    std::ofstream memory(recordsFile, std::ios::binary);
    for (int i = 0; i < count; ++i) {
      std::string record = source.Next();
      memory << record << '\n';
      bound += std::max(static_cast<double>(record.size()) * 10 / kBaud, 0.010);
    }
  }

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
    std::memcpy(dlg.m_deviceName, "Any", 4);
    dlg.m_saveAs = 1;
    dlg.m_addDateTime = 0;
    dlg.m_appendDataInFile = 0;
    dlg.m_deleteMemory = 0;
    if (dlg.ConnectToPort(kPort) != kPort) {
      std::fprintf(stderr, "no device on COM%d\n", kPort);
    } else {
      dlg.m_busy = true;
      double cpuBefore = CpuSeconds();
      auto start = std::chrono::steady_clock::now();
      result = CMERIDOXDownloadDlg::DownloadThreadProc(&dlg);
      wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      cpu = CpuSeconds() - cpuBefore;
    }
    dlg.m_device.Exit();
  }
  StopSimulator(simulator);

  peak = PeakRssKb();
  // The file must hold every record as one line ending in CR LF, in order, and nothing else.
  bool correct = result == static_cast<unsigned>(count) && window.boxes == 0;
  {
    RecordSource source;
    std::ifstream in(output, std::ios::binary);
    std::string line;
    for (int i = 0; correct && i < count; ++i) correct = std::getline(in, line) && line == source.Next() + "\r";
    correct = correct && in.peek() == std::char_traits<char>::eof();
  }
  std::printf("%7d records  measured %8.2f s  bound %8.2f s  efficiency %.3f  cpu %5.2f%%  peak rss %6ld kB  %s\n",
              count, wall, bound, wall > 0 ? bound / wall : 0.0, wall > 0 ? 100 * cpu / wall : 0.0, peak,
              correct ? "file complete" : "FILE WRONG");
  if (!correct) std::printf("        final status: %ls\n", window.Status().c_str());
  std::fflush(stdout);
  fs::remove(output);
  return correct;
}

}  // namespace
}  // namespace tolvarin

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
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
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return ok ? 0 : 1;
}
