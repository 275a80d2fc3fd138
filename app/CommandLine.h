// The program's own options on every platform: --help and --version, and the station mode
// (--station [FOLDER] [--overwrite] [--trace FILE] [--port PORT] [--wait SECONDS]), which
// downloads once without a window.
// Arguments are 8-bit text as the system hands them over (UTF-8 on Linux).
#pragma once

#include <string>
#include <vector>

namespace tolvarin {

// The exit codes of the station mode.
enum StationExit : int {
  kStationComplete = 0,      // the download completed, or the device held no records
  kStationNotComplete = 1,   // it did not complete, or it was stopped (SIGTERM, SIGINT, Ctrl+C)
  kStationNotStarted = 2,    // it did not start, or no device was found
  kStationBadArguments = 3,  // the command line or the folder cannot be used
  kStationExportFailed = 4,  // the download completed, the export into the workbook failed
};
// A window program's usage error.
constexpr int kBadWindowArguments = 2;

struct StationOptions {
  std::string folder;     // its Tolvarin.ini is the site file; empty: the working folder
  bool overwrite = false;  // answer Yes when asked whether a file may be overwritten
  std::string traceFile;  // the device library's trace goes there; empty: as the site file says
  std::string port;       // the one port to connect to: COM<n> or a device path; empty: as the settings say
  int waitSeconds = 15 * 60;  // how long to wait for a target another instance writes (append mode)
};

// n of a port named "COM<n>" (1 to 255, as the port box takes it), else 0.
int ComPortNumber(const std::string& name);

struct CommandLine {
  enum class Action { Window, Help, Version, Station, Reject };
  Action action = Action::Window;
  StationOptions station;
  std::string problem;  // Reject: what is wrong, for "tolvarin: <problem>"
  int exitCode = 0;     // Reject: kBadWindowArguments or kStationBadArguments
};

// The arguments after the program's name. The first one that begins with "--" decides (Qt's
// options have one dash and go to the window): --help or -h, --version, or --station, after
// which every other argument must be one of the station's. No such argument: the window.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The command line of a program that is the station mode alone (TolvarinStation.exe on
// Windows): --help or -h, --version, or the station's options without --station.
CommandLine ParseStationCommandLine(const std::vector<std::string>& arguments);

// For --help, --version and a refused command line: prints what they ask for (standard output;
// a refusal with the usage on standard error) and returns the exit code. -1 for the window and
// the station mode, which the program runs itself.
int AnswerCommandLine(const CommandLine& line, const std::string& program);
// Prints "program: problem", the usage and a hint on standard error; returns exitCode.
int RefuseCommandLine(const std::string& program, const std::string& problem, int exitCode);

// Usage and help texts; program is the name the usage line shows.
std::string UsageText(const std::string& program);
std::string HelpText(const std::string& program);
// The station's options and what it does, for a help text; stops names what stops a download
// on the platform ("SIGTERM or SIGINT").
std::string StationOptionsText(const std::string& stops);

}  // namespace tolvarin
