// TolvarinStation.exe: the station mode on Windows, a console program. It downloads once with the
// dialog on the console window, as Tolvarin.exe would with the same Tolvarin.ini and settings,
// prints every status text and message as a line and ends with the station's exit code, so that
// the Task Scheduler or a script can run a station without anybody at a window. Ctrl+C,
// Ctrl+Break and closing the console stop the download as "Herunterladen stoppen" does.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Version.h"

#include "app/CommandLine.h"
#include "app/PlatformServices.h"
#include "app/ProgressLines.h"
#include "app/StationMode.h"
#include "platform/StopDeadline.h"
#include "common/SystemError_win32.h"
#include "common/Utf8.h"
#include "ui/Window_console.h"

namespace {

constexpr char kProgram[] = "TolvarinStation";

// Text as it goes out: a console takes wide text (its code page would garble UTF-8), a file or a
// pipe takes the UTF-8 bytes with Windows' line ends.
void Write(DWORD which, const std::string& text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = tolvarin::Utf8ToWide(text);
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::string bytes;
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void PrintLine(const std::string& line) { Write(STD_OUTPUT_HANDLE, line + "\n"); }
void PrintError(const std::string& line) { Write(STD_ERROR_HANDLE, std::string(kProgram) + ": " + line + "\n"); }

std::string UsageText() {
  return std::string("Usage: ") + kProgram + " [FOLDER] [--overwrite] [--trace FILE]\n       " + kProgram +
         " --help | --version\n";
}

std::string HelpText() {
  return UsageText() +
         "Downloads once, without a window, the records stored in a MERIDOX data collector over a\n"
         "serial port into a text file, as Tolvarin.exe would with the same settings, and exits:\n"
         "\n"
         "  -h, --help     print this help and exit\n"
         "      --version  print the version and exit\n" +
         tolvarin::StationOptionsText("Ctrl+C, Ctrl+Break or closing the console") +
         "\n"
         "The settings are Tolvarin.exe's, under HKEY_CURRENT_USER\\Software\\Quenbrook\\Tolvarin; a\n"
         "file Tolvarin.ini in the station folder presets and locks them. Every download is noted in\n"
         "%LOCALAPPDATA%\\Quenbrook\\Tolvarin\\downloads.log.\n";
}

// The station being run, for the console's stop events, which come on a thread of their own.
std::mutex g_stationMutex;
tolvarin::StationMode* g_station = nullptr;  // while it runs
HANDLE g_ended = nullptr;                    // set once it has run to its end
tolvarin::StopDeadline* g_deadline = nullptr;  // ends a station that cannot act on the stop in time

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const char* why = event == CTRL_C_EVENT         ? "Ctrl+C"
                    : event == CTRL_BREAK_EVENT   ? "Ctrl+Break"
                    : event == CTRL_LOGOFF_EVENT  ? "logoff"
                    : event == CTRL_SHUTDOWN_EVENT ? "shutdown"
                                                  : "console closed";
  {
    std::lock_guard lock(g_stationMutex);
    if (!g_station) return FALSE;
    g_deadline->Arm();  // first: handing the stop to the loop may wait for a stuck status line
    g_station->RequestStop(why);
  }
  // The console closes or the session ends: Windows ends the process once this returns, so the
  // stop is given the few seconds it has to leave the target old or complete.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::WaitForSingleObject(g_ended, 4000);
  return TRUE;
}

int RunStation(const tolvarin::StationOptions& options) {
  if (!options.folder.empty() && !::SetCurrentDirectoryW(tolvarin::Utf8ToWide(options.folder).c_str())) {
    const std::string reason = tolvarin::WideToUtf8(tolvarin::SystemErrorText(::GetLastError()));
    PrintError("cannot use the folder '" + options.folder + "': " + reason);
    return tolvarin::kStationBadArguments;
  }

  const int port = tolvarin::ComPortNumber(options.port);
  if (!options.port.empty() && port == 0) {
    PrintError("--port: '" + options.port + "' is no COM<n> (1 to 255; also com<n>, <n> or \\\\.\\COM<n>)");
    return tolvarin::kStationBadArguments;
  }

  const tolvarin::PlatformServices platform;
  // A journal that cannot be written costs one line on standard error, never the download.
  platform.Journal().SetWarning(PrintError);
  // A log or a pipe gets the transfer's progress at each tenth; a console every record.
  const bool console = [] {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }();
  tolvarin::ConsoleWindow window(console ? tolvarin::ConsoleWindow::LineOutput(PrintLine) : tolvarin::ProgressLines(PrintLine),
                                 options.overwrite);
  tolvarin::StationMode station(platform.With(window), window, PrintLine, tolvarin::Utf8ToWide(options.traceFile));
  station.UsePort(port);
  station.WaitForTarget(options.waitSeconds);

  // Within 10 s whatever it is doing; the target is only ever replaced whole.
  tolvarin::StopDeadline deadline(std::chrono::seconds(8), std::chrono::milliseconds(1500),
                                  [] { ::ExitProcess(tolvarin::kStationNotComplete); });
  g_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard lock(g_stationMutex);
    g_station = &station;
    g_deadline = &deadline;
  }
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  const int code = station.Run();
  {
    std::lock_guard lock(g_stationMutex);
    g_station = nullptr;
    g_deadline = nullptr;
  }
  if (g_ended) ::SetEvent(g_ended);
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(tolvarin::WideToUtf8(argv[i]));
  const tolvarin::CommandLine line = tolvarin::ParseStationCommandLine(arguments);
  switch (line.action) {
    case tolvarin::CommandLine::Action::Help:
      Write(STD_OUTPUT_HANDLE, HelpText());
      return 0;
    case tolvarin::CommandLine::Action::Version:
      Write(STD_OUTPUT_HANDLE, std::string(kProgram) + " " + TOLVARIN_VERSION + "\n");
      return 0;
    case tolvarin::CommandLine::Action::Reject:
      Write(STD_ERROR_HANDLE, std::string(kProgram) + ": " + line.problem + "\n" + UsageText() + "Try '" + kProgram +
                                  " --help' for more information.\n");
      return line.exitCode;
    default:
      return RunStation(line.station);
  }
}
