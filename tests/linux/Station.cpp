/*
 * Gives the Linux end-to-end tests their fixtures. SimulatedDevice runs the simulator as a child
 * process and waits for its ready line. Station makes a private folder, points XDG_CONFIG_HOME and
 * the working directory into it, and removes it again. RunDialog drives the real dialog with
 * scripted message-box answers and a 20 ms poll that ends it. The free helpers build, join, read
 * and write record files.
 */
#include "tests/linux/Station.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "device/PortMap.h"
#include "download/FileSystem.h"
#include "export/Automation.h"
#include "platform/System.h"
#include "settings/SettingsStore.h"
#include "ui/Window_qt.h"

namespace tolvarin::test {

namespace fs = std::filesystem;

// Forks the simulator with its standard output on a pipe. It reads that pipe one byte at a time
// without blocking, up to 1000 tries 10 ms apart, and stops at the first newline.
SimulatedDevice::SimulatedDevice(int com, const std::vector<std::string>& options) {
  int out[2];
  if (::pipe(out) != 0) return;
  m_pid = ::fork();
  if (m_pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // The child's arguments are the simulator path, "--com <com>", then the caller's options.
    std::vector<std::string> args = {MERIDOX_SIM_PATH, "--com", std::to_string(com)};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Wait for "ready COM<n> <tty>" (at most 10 s).
  std::string seen;
  char c;
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  for (int i = 0; i < 1000 && seen.find('\n') == std::string::npos; ++i) {
    ssize_t n = ::read(out[0], &c, 1);
    if (n == 1) {
      seen.push_back(c);
      continue;
    }
    ::usleep(10000);
  }
  ::close(out[0]);
  // The rfind at position 0 is a prefix test, so for com 41 a first line beginning "ready COM41"
  // sets m_ready.
  m_ready = seen.rfind("ready COM" + std::to_string(com), 0) == 0;
}

SimulatedDevice::~SimulatedDevice() {
  // m_pid stays -1 when pipe fails, and it is -1 when fork fails, so there is no child to stop.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  // The waitpid after SIGTERM reaps the child, so it leaves no zombie behind.
  int status = 0;
  ::waitpid(m_pid, &status, 0);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// For i = 1 this gives "000001;2026-12-16;08:00:01;Station 2;11.1;Wartung faellig". The status
// text cycles with i % 3.
std::vector<std::string> SampleRecords(int count, int first) {
  std::vector<std::string> records;
  for (int i = first; i < first + count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%06d;2026-12-16;%02d:%02d:%02d;Station %d;%d.%d;%s", i,
                  8 + i / 3600 % 10, i / 60 % 60, i % 60, i % 7 + 1, 10 + i % 20, i % 10,
                  i % 3 == 0 ? "OK" : i % 3 == 1 ? "Wartung faellig" : "Grenzwert erreicht");
    records.emplace_back(line);
  }
  return records;
}

std::string JoinLines(const std::vector<std::string>& records, const std::string& lineEnd) {
  std::string text;
  // Every record gets lineEnd, the last one included; an empty list gives "".
  for (const auto& r : records) text += r + lineEnd;
  return text;
}

Station::Station() {
  char pattern[] = "/tmp/tolvarin-station-XXXXXX";
  // The folder's path comes from the pattern, which mkdtemp fills in.
  dir = ::mkdtemp(pattern);
  memory = dir / "device-memory.txt";
  output = dir / "MERIDOXData.txt";
  fs::create_directories(dir / "config");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  m_previousDir = fs::current_path();
  // Relative paths resolve in the station folder from here on.
  fs::current_path(dir);
}

Station::~Station() {
  std::error_code ignored;
  // Restores the working directory before the folder is removed. The error_code overloads keep the
  // destructor from throwing.
  fs::current_path(m_previousDir, ignored);
  fs::remove_all(dir, ignored);
}

void Station::WriteSiteFile(int com, const std::string& extra) {
  // The extra text follows these keys, so its lines come later in the file.
  std::string text = "searchAndConnectOnStartup=yes\n"
                     "automaticDownload=yes\n"
                     "fixedCOMPort=" + std::to_string(com) + "\n"
                     "saveInFile=" + output.string() + "\n"
                     "deleteMERIDOXData=yes\n"
                     "addDateAndTime=no\n"
                     "exportToExcel=no\n"
                     "appendDataInFile=no\n"
                     "disableUI=yes\n" + extra;
  WriteFile(dir / "Tolvarin.ini", text);
}

Station::Run Station::RunDialog(const Until& until, std::chrono::seconds timeout,
                                std::function<int(const std::wstring&, unsigned)> boxAnswer) {
  auto system = CreatePlatformSystem();
  auto clock = CreateSystemClock();
  auto settings = CreatePlatformSettingsStore();
  auto ports = CreatePlatformPortMap();
  auto files = CreatePlatformFileSystem();
  auto automation = CreatePlatformAutomation();
  auto device = CreateLinkedDeviceLibrary();
  QtWindow window;
  DialogServices services;
  services.window = &window;
  services.device = device.get();
  services.clock = clock.get();
  services.system = system.get();
  services.settings = settings.get();
  services.ports = ports.get();
  services.files = files.get();
  services.automation = automation.get();

  Run run;
  // Each box text is recorded before the answer is chosen.
  window.SetMessageBoxAnswer([&](const std::wstring& text, const std::wstring&, unsigned style, bool) {
    run.boxes.push_back(text);
    if (boxAnswer) return boxAnswer(text, style);
    // The low four bits of style pick the button set: Yes for MsgYesNo, otherwise OK.
    return (style & 0xF) == MsgYesNo ? static_cast<int>(ResultYes) : static_cast<int>(ResultOk);
  });
  // Every save dialog returns no path, as if cancelled.
  window.SetSaveDialogAnswer([](const std::wstring&) { return std::optional<std::wstring>(); });

  CMERIDOXDownloadDlg dlg(services);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ending = false;
  QTimer poll;
  poll.setInterval(20);
  // Each tick records the status only when it changed, then checks until. When until holds or the
  // deadline passes, the tick sets ending so that later ticks do nothing, and cancels the dialog.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (ending) return;
    std::wstring status = window.GetText(IDC_STATUS);
    if (run.statuses.empty() || run.statuses.back() != status) run.statuses.push_back(status);
    bool done = until(dlg, window, status);
    if (done || std::chrono::steady_clock::now() > deadline) {
      run.finished = done;
      ending = true;
      dlg.OnCancel();
    }
  });
  poll.start();
  // DoModal runs the event loop that fires the timer. It returns after OnCancel, and run is filled
  // through its captures.
  dlg.DoModal();
  return run;
}

}  // namespace tolvarin::test
