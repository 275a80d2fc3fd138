// A station for end-to-end tests: a private folder with its Tolvarin.ini and settings, a
// simulated device on a pseudo-terminal, and the real program's dialog in the real Qt window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/MERIDOXDownloadDlg.h"

class QApplication;

namespace tolvarin {
class QtWindow;
}

namespace tolvarin::test {

// The QApplication of a test program, offscreen unless QT_QPA_PLATFORM says otherwise.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  explicit QtApplicationEnvironment(const char* programName);
  ~QtApplicationEnvironment() override;
  void SetUp() override;
  void TearDown() override;

 private:
  std::string m_name;
  std::unique_ptr<QApplication> m_app;
};

// meridox-sim as a child process, serving COM<com> until destroyed.
class SimulatedDevice {
 public:
  SimulatedDevice(int com, const std::vector<std::string>& options);
  ~SimulatedDevice();
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;
  bool ready() const { return m_ready; }

  // The power switch (SIGUSR1 and SIGUSR2 of meridox-sim). False when the simulator is gone.
  bool SwitchOff();
  bool SwitchOn();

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

// Events in a meridox-sim --log file whose text begins with prefix (the time in front is skipped).
int CountSimEvents(const std::filesystem::path& log, const std::string& prefix);
// "i" of a status " Download (i/n)", else -1.
int ProgressIndex(const std::wstring& status);
// Clicks a push button of the window as a user would: only when it is enabled. True when clicked.
bool Click(QtWindow& window, int id);
// The resident size of this process in KiB (VmRSS), 0 when unknown.
long ResidentKb();
// A seed from TOLVARIN_SEED, else fallback.
std::uint64_t SeedFromEnvironment(std::uint64_t fallback);

// The journal of downloads at path: one entry per attempt, each column's value by the header's
// name for it; a line with something pending is replaced by the attempt's next line (same time
// and port). Empty when there is no journal. ReadJournalLines: one entry per line.
using CallLogEntry = std::map<std::string, std::string>;
std::vector<CallLogEntry> ReadJournal(const std::filesystem::path& path);
std::vector<CallLogEntry> ReadJournalLines(const std::filesystem::path& path);
// The SHA-256 of a file as sha256sum(1) gives it, lowercase hexadecimal.
std::string Sha256Sum(const std::filesystem::path& file);

// What a download left behind, measured against what the device held before it.
struct Proof {
  bool complete = false;       // the target is the old content (append) followed by every record
  bool unchanged = false;      // the target is byte for byte the old content
  bool memoryDeleted = false;  // the device memory is empty
  long long compared = 0;      // records compared byte for byte, in the target or still on the device
  long long bytesLost = 0;     // bytes (record and line end) neither in the target nor on the device,
                               // and old target bytes gone without a complete replacement
  std::string problem;         // empty when no rule is broken
};
// The rules: the target is unchanged or complete (every record once, in order, CR LF), no
// temporary file is left (unless tempMayBeLeft: a program killed on the way leaves it for the
// next start), the device memory is intact or empty, and empty only when the complete target
// is in place.
Proof CheckDownload(const std::filesystem::path& target, const std::string& old, bool append,
                    const std::vector<std::string>& records, const std::filesystem::path& memory,
                    bool tempMayBeLeft = false);

// CheckDownload for long runs in append mode: the old content is a file (oldCopy) and the target
// is compared with it a piece at a time, so that the check holds no copy of a growing target.
Proof CheckAppendedDownload(const std::filesystem::path& target, const std::filesystem::path& oldCopy,
                            const std::vector<std::string>& records, const std::filesystem::path& memory);

// A tmpfs of its own at folder (made when missing), unmounted at the end: a file system that a
// test can fill or make read-only. Mounting needs root; mounted() tells whether it worked.
class PrivateDisk {
 public:
  PrivateDisk(const std::filesystem::path& folder, const char* options);  // options: "size=16k"
  ~PrivateDisk();
  PrivateDisk(const PrivateDisk&) = delete;
  PrivateDisk& operator=(const PrivateDisk&) = delete;

  bool mounted() const { return m_mounted; }
  const std::filesystem::path& path() const { return m_path; }
  // Mounted again with these options and flags (MS_RDONLY; 0 makes it writable again).
  bool Remount(const char* options, unsigned long flags = 0) const;

 private:
  std::filesystem::path m_path;
  bool m_mounted = false;
};

class EndToEndRig {
 public:
  EndToEndRig();  // a fresh folder; XDG_CONFIG_HOME, XDG_STATE_HOME and the working directory point into it
  ~EndToEndRig();
  EndToEndRig(const EndToEndRig&) = delete;
  EndToEndRig& operator=(const EndToEndRig&) = delete;

  std::filesystem::path dir;
  std::filesystem::path journal;  // the journal of downloads under the station's XDG_STATE_HOME
  std::filesystem::path memory;  // the simulator's device memory
  std::filesystem::path output;  // MERIDOXData.txt in the station folder
  std::filesystem::path simLog;  // a log for meridox-sim --log, when a test wants one
  // How many status texts a run keeps (the latest): a long run must not grow with its records.
  std::size_t statusLimit = static_cast<std::size_t>(-1);

  void WriteMemory(const std::vector<std::string>& records) { WriteFile(memory, JoinLines(records, "\n")); }
  // Tolvarin.ini of an unattended station on COM<com>: search at start-up, download, delete the
  // device memory, no time stamp, no export, locks on. Later lines of extra win.
  void WriteSiteFile(int com, const std::string& extra = "");

  struct Run {
    std::deque<std::wstring> statuses;   // every distinct status text, in order (the last statusLimit)
    std::vector<std::wstring> boxes;     // message box texts
    bool finished = false;               // until() held before the timeout
    std::wstring lastStatus() const { return statuses.empty() ? L"" : statuses.back(); }
    bool Saw(const std::wstring& status) const;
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

// Steps run one after the other from RunDialog's until(): each is asked again at every tick
// until it holds, then the next one begins; the run ends when the last one holds.
using Step = EndToEndRig::Until;
EndToEndRig::Until Sequence(std::vector<Step> steps);

// Ready-made steps.
// A download runs (the worker thread exists).
Step WorkerRunning();
// No worker is left: the session is not busy and the thread has been collected.
Step WorkerGone();
// Clicks a button once it is enabled.
Step ClickWhenEnabled(int id);

}  // namespace tolvarin::test
