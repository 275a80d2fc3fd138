// A station for end-to-end tests: a private folder with its Tolvarin.ini and settings, a
// simulated device on a pseudo-terminal, and the real program's dialog in the real Qt window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/MERIDOXDownloadDlg.h"

namespace tolvarin {
class QtWindow;
}

namespace tolvarin::test {

// meridox-sim as a child process, serving COM<com> until destroyed.
class SimulatedDevice {
 public:
  SimulatedDevice(int com, const std::vector<std::string>& options);
  ~SimulatedDevice();
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;
  bool ready() const { return m_ready; }

 private:
  pid_t m_pid = -1;
  bool m_ready = false;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// count records of 40 to 60 bytes, numbered from first.
std::vector<std::string> SampleRecords(int count, int first = 1);
// The records joined, each followed by the line end.
std::string JoinLines(const std::vector<std::string>& records, const std::string& lineEnd = "\r\n");

class Station {
 public:
  Station();  // a fresh folder; XDG_CONFIG_HOME and the working directory point into it
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  std::filesystem::path dir;
  std::filesystem::path memory;  // the simulator's device memory
  std::filesystem::path output;  // MERIDOXData.txt in the station folder

  void WriteMemory(const std::vector<std::string>& records) { WriteFile(memory, JoinLines(records, "\n")); }
  // Tolvarin.ini of an unattended station on COM<com>: search at start-up, download, delete the
  // device memory, no time stamp, no export, locks on. Later lines of extra win.
  void WriteSiteFile(int com, const std::string& extra = "");

  struct Run {
    std::vector<std::wstring> statuses;  // every distinct status text, in order
    std::vector<std::wstring> boxes;     // message box texts
    bool finished = false;               // until() held before the timeout
    std::wstring lastStatus() const { return statuses.empty() ? L"" : statuses.back(); }
  };
  // Runs the dialog in the real window until until() holds (checked every 20 ms on the
  // user-interface thread) or the timeout passes, then ends it with Escape. Message boxes are
  // answered by boxAnswer (default: OK, or Yes for questions).
  using Until = std::function<bool(CMERIDOXDownloadDlg&, QtWindow&, const std::wstring& status)>;
  Run RunDialog(const Until& until, std::chrono::seconds timeout = std::chrono::seconds(60),
                std::function<int(const std::wstring& text, unsigned style)> boxAnswer = nullptr);

 private:
  std::filesystem::path m_previousDir;
};

}  // namespace tolvarin::test
