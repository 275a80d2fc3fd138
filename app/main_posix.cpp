// The Linux program tolvarin: without a display it does what needs none (--help, --version, and
// the station mode, which downloads once with the dialog on the console window), and otherwise
// starts the window program tolvarin-window in its place with the same arguments. It links
// neither Qt's widgets nor its graphics, so that a station without X libraries runs it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/CommandLine.h"
#include "app/PlatformServices.h"
#include "app/ProgressLines.h"
#include "app/StationMode.h"
#include "platform/StopDeadline.h"
#include "common/PortMap_posix.h"
#include "common/Utf8.h"
#include "ui/Window_console.h"

namespace {

constexpr char kProgram[] = "tolvarin";
constexpr char kWindowProgram[] = "tolvarin-window";

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // A station's lines reach a log or a pipe as they come, not when the buffer is full.
  std::fflush(stdout);
}

// The folder this program lies in, from the kernel's link to it.
std::string OwnFolder() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  std::string self(path.data(), static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// Starts the window program in this process's place: beside this program in the build tree,
// in its libexec folder once installed.
int RunWindow(char** argv) {
  const std::string folder = OwnFolder();
  const std::string candidates[] = {folder + "/" + kWindowProgram,
                                    folder + "/" TOLVARIN_WINDOW_FROM_BIN "/" + kWindowProgram};
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) {
      ::execv(candidate.c_str(), argv);
      std::fprintf(stderr, "%s: cannot start %s: %s\n", kProgram, candidate.c_str(), std::strerror(errno));
      return 127;
    }
  }
  std::fprintf(stderr, "%s: the window program is missing (looked for %s and %s)\n", kProgram,
               candidates[0].c_str(), candidates[1].c_str());
  return 127;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
  }
  return "signal";
}

// How long a stop may take before the process ends itself, and how much longer it waits for the
// target's replacement to be noted in the journal: within 10 s whatever the station is doing.
constexpr auto kStopGrace = std::chrono::seconds(8);
constexpr auto kStopHold = std::chrono::milliseconds(1500);

// Runs the station mode. SIGTERM, SIGINT and SIGHUP (a closed terminal or session) are taken by
// a thread of their own, which hands each to the station's loop: nothing runs in a signal
// handler. A loop held up where it cannot act on the stop is ended by the deadline.
int RunStation(const tolvarin::StationOptions& options) {
  if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot use the folder '%s': %s\n", kProgram, options.folder.c_str(),
                 std::strerror(errno));
    return tolvarin::kStationBadArguments;
  }
  // Blocked before any thread exists, so that every thread inherits it and only sigwait takes
  // the signals. A reader that went away costs the lines, not the download.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The port, from the map as it stands now: a device path becomes the COM number the map gives it.
  int port = 0;
  if (!options.port.empty()) {
    port = tolvarin::ComPortNumber(options.port);
    if (port == 0) port = tolvarin::posix_ports::ComNumberOfDevice(tolvarin::CreatePlatformPortMap()->Read(), options.port);
    if (port == 0) {
      std::fprintf(stderr, "%s: --port: '%s' is neither COM<n> nor a serial port of this machine\n", kProgram,
                   options.port.c_str());
      return tolvarin::kStationBadArguments;
    }
  }

  const tolvarin::PlatformServices platform;
  // A journal that cannot be written costs one line on standard error, never the download.
  platform.Journal().SetWarning([](const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str()); });
  // A log or a pipe gets the transfer's progress at each tenth; a console every record.
  const bool console = ::isatty(STDOUT_FILENO) != 0;
  tolvarin::ConsoleWindow window(console ? tolvarin::ConsoleWindow::LineOutput(PrintLine) : tolvarin::ProgressLines(PrintLine),
                                 options.overwrite);
  tolvarin::StationMode station(platform.With(window), window, PrintLine, tolvarin::Utf8ToWide(options.traceFile));
  station.UsePort(port);
  station.WaitForTarget(options.waitSeconds);

  std::atomic<int> firstStop{0};
  tolvarin::StopDeadline deadline(kStopGrace, kStopHold, [&firstStop] {
    // The output itself may be what holds the station up: the line goes straight to it, and is
    // dropped when it would have to wait.
    const std::string line = std::string(SignalName(firstStop)) +
                             ": beendet, ohne auf das Ende des Downloads zu warten\n";
    ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    ::_exit(tolvarin::kStationNotComplete);
  });
  std::atomic<bool> ended{false};
  std::thread signals([&] {
    for (;;) {
      int signal = 0;
      if (::sigwait(&stops, &signal) != 0) continue;
      if (ended) return;
      int none = 0;
      firstStop.compare_exchange_strong(none, signal);
      // Armed first: handing the stop to the loop waits for the loop's lock, which a status line
      // stuck in a full output holds.
      deadline.Arm();
      station.RequestStop(SignalName(signal));
    }
  });
  const int code = station.Run();
  ended = true;
  ::pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const tolvarin::CommandLine line = tolvarin::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.action == tolvarin::CommandLine::Action::Station) return RunStation(line.station);
  if (line.action == tolvarin::CommandLine::Action::Window) return RunWindow(argv);
  return tolvarin::AnswerCommandLine(line, kProgram);
}
