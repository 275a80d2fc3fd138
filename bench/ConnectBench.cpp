// Connect and search times through the real dialog core and the real device library against
// meridox-sim, measured against the program's own waits (500 ms before each probe: 6 probes for
// one port, 4 for each table port). A ratio near 1 means the library adds little beyond opening
// and closing the ports; a failed probe that waits on its own shows as a ratio near 2.
//
//   tolvarin_bench_connect [SILENT_PORTS]     (default: 4)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/MERIDOXDownloadDlg.h"
#include "bench/BenchRig.h"
#include "common/PortMap_posix.h"

namespace tolvarin {
namespace {

constexpr int kFirstPort = 241;

// Only the simulators' links: the machine's own serial ports are never probed.
class LinkedPortsOnly final : public IPortMap {
 public:
  PortMapReading Read() override {
    return posix_ports::ReadPortMap(posix_ports::PortsFolder(), "/nonexistent-sys-class-tty", "/nonexistent-dev");
  }
};

double Measure(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, double measured, double waits) {
  std::printf("%-46s measured %6.2f s  program's waits %6.2f s  ratio %.2f\n", what, measured, waits,
              measured / waits);
  std::fflush(stdout);
}

bool Run(int silentPorts) {
  std::vector<pid_t> simulators;
  for (int i = 0; i < silentPorts; ++i) simulators.push_back(StartSimulator(kFirstPort + i, {"--off"}));
  const int devicePort = kFirstPort + silentPorts;
  simulators.push_back(StartSimulator(devicePort, {"--baud", "38400"}));
  bool ok = true;
  for (pid_t pid : simulators) ok = ok && pid > 0;

  if (ok) {
    BenchRig rig;
    LinkedPortsOnly ports;
    CMERIDOXDownloadDlg dlg(rig.Services(ports));
    dlg.GetConnection().Reset();
    int port = -1;

    double t = Measure([&] { port = dlg.GetConnection().ConnectToPort(kFirstPort); });
    ok = ok && port == 0;
    Report("connect to a switched-off device", t, 6 * 0.5);

    t = Measure([&] { port = dlg.GetConnection().ConnectToPort(devicePort); });
    ok = ok && port == devicePort;
    Report("connect to a device that answers", t, 1 * 0.5);

    // The table scan alone: no Silicon Labs port, no preferred port. The device's port is the
    // last in the table: every silent port before it takes its 4 probes.
    dlg.GetPorts().ForgetSilabsPort();
    dlg.GetSettings().Set(Setting::SelectedCOMPort, 0);
    dlg.GetSettings().SetLocks(ControlLocks{});
    t = Measure([&] { port = dlg.GetConnection().SearchAndConnect(); });
    ok = ok && port == devicePort;
    const std::string what = "search: " + std::to_string(silentPorts) + " silent ports, then the device";
    Report(what.c_str(), t, (4 * silentPorts + 1) * 0.5);

    dlg.GetConnection().Device().Exit();
    if (rig.window.boxes != 0) ok = false;
    if (!ok) std::printf("        unexpected result; final status: %ls\n", rig.window.Status().c_str());
  }
  for (pid_t pid : simulators) StopSimulator(pid);
  return ok;
}

}  // namespace
}  // namespace tolvarin

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const int silentPorts = argc > 1 ? std::atoi(argv[1]) : 4;
  if (silentPorts < 1 || silentPorts > 10) {
    std::fprintf(stderr, "usage: tolvarin_bench_connect [SILENT_PORTS 1..10]\n");
    return 2;
  }
  // A private ports folder: the simulators register their ports there, the library looks there.
  char pattern[] = "/tmp/tolvarin-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  setenv("XDG_CONFIG_HOME", pattern, 1);
  const bool ok = tolvarin::Run(silentPorts);
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return ok ? 0 : 1;
}
