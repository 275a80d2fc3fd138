// The dialog's surroundings for the benchmarks: a window without a screen and no settings, with
// the real device library, clock and files, and meridox-sim as a child process.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/MERIDOXDownloadDlg.h"
#include "common/PortMap.h"
#include "files/FileSystem.h"
#include "platform/System.h"
#include "settings/SettingsStore.h"
#include "ui/NullWindow.h"

namespace tolvarin {

// A window without a screen: it keeps the latest status text and counts message boxes, so that
// the benchmark's own memory does not grow with the record count.
class HeadlessWindow final : public NullWindow {
 public:
  std::wstring fileName;
  int boxes = 0;

  std::wstring Status() {
    std::lock_guard lock(m_mutex);
    return m_status;
  }

  std::wstring GetText(int id) override { return id == IDC_FILENAME ? fileName : L""; }
  void SetText(int id, const std::wstring& text) override {
    std::lock_guard lock(m_mutex);
    if (id == IDC_STATUS) m_status = text;
  }
  int MessageBox(const std::wstring& text, const std::wstring&, unsigned, bool) override {
    ++boxes;
    std::fprintf(stderr, "message box: %ls\n", text.c_str());
    return ResultOk;
  }

 private:
  std::mutex m_mutex;
  std::wstring m_status;
};

class NoSettings final : public ISettingsStore {
 public:
  bool Open() override { return false; }
  std::optional<StoredValue> Read(const std::wstring&, std::size_t) override { return std::nullopt; }
  void Write(const std::wstring&, const std::wstring&, std::size_t) override {}
  void Close() override {}
};

class NoPortMap final : public IPortMap {
 public:
  PortMapReading Read() override { return {}; }
};

// The real library, clock, system and files around a headless window; ports is the port map.
struct BenchRig {
  HeadlessWindow window;
  std::unique_ptr<IDeviceLibrary> library = CreateLinkedDeviceLibrary();
  std::unique_ptr<IClock> clock = CreateSystemClock();
  std::unique_ptr<ISystem> system = CreatePlatformSystem();
  std::unique_ptr<IFileSystem> files = CreatePlatformFileSystem();
  NoSettings settings;

  DialogServices Services(IPortMap& ports) {
    DialogServices services;
    services.window = &window;
    services.device = library.get();
    services.clock = clock.get();
    services.system = system.get();
    services.settings = &settings;
    services.ports = &ports;
    services.files = files.get();
    return services;
  }
};

// meridox-sim serving COM<com> with the given options; the pid once it said "ready", else -1.
inline pid_t StartSimulator(int com, const std::vector<std::string>& options) {
  int out[2];
  if (pipe(out) != 0) return -1;
  std::vector<std::string> args = {"meridox-sim", "--com", std::to_string(com)};
  args.insert(args.end(), options.begin(), options.end());
  pid_t pid = fork();
  if (pid == 0) {
    // The simulator goes when the benchmark goes, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(MERIDOX_SIM_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (pid < 0 || line.rfind("ready COM" + std::to_string(com), 0) != 0) {
    std::fprintf(stderr, "meridox-sim did not start (%s)\n", line.c_str());
    if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

inline void StopSimulator(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace tolvarin
