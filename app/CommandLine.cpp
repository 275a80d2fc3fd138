/*
 * Parses the program's arguments into a CommandLine that names one action: the window, help, the
 * version, the station mode, or a refusal with its message and exit code. It also answers the
 * actions the program does not run itself. ParseCommandLine looks for the first argument that
 * starts with "--". Once that argument is --station, it hands the whole list to StationOptionsOf
 * with that argument's index to pass over. ParseStationCommandLine calls StationOptionsOf with no
 * index to pass over. AnswerCommandLine prints help, the version or the refusal from
 * RefuseCommandLine, and returns -1 for the window and the station.
 */
#include "app/CommandLine.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "Version.h"

namespace tolvarin {
namespace {

// Only the refusal is filled in; the station options keep their defaults.
CommandLine Reject(std::string problem, int exitCode) {
  CommandLine line;
  line.action = CommandLine::Action::Reject;
  line.problem = std::move(problem);
  line.exitCode = exitCode;
  return line;
}

// rfind from position 0 can match only at the start, so this is a prefix test that never scans the
// rest of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The station's options among arguments; skip is an index to pass over (--station itself).
CommandLine StationOptionsOf(const std::vector<std::string>& arguments, std::size_t skip) {
  CommandLine line;
  line.action = CommandLine::Action::Station;
  bool haveFolder = false;
  bool haveTrace = false;
  // Every argument except the skipped one is examined, including those before --station, so
  // "tolvarin D:\site --station" also takes the folder.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i == skip) continue;
    const std::string& argument = arguments[i];
    if (argument == "--overwrite") {
      line.station.overwrite = true;
    } else if (argument == "--trace" || StartsWith(argument, "--trace=")) {
      std::string file;
      if (argument == "--trace") {
        // The check i + 1 == skip stops --station itself from being taken as the value, so
        // "--trace --station" is refused rather than tracing into a file of that name.
        if (i + 1 >= arguments.size() || i + 1 == skip) return Reject("--trace needs a file", kStationBadArguments);
        // The pre-increment uses up the value, so the loop does not read it again as a folder or
        // an option.
        file = arguments[++i];
      } else {
        // 8 is the length of "--trace="; an empty rest, as in "--trace=", is refused just below.
        file = argument.substr(8);
      }
      if (file.empty()) return Reject("--trace needs a file", kStationBadArguments);
      // The empty check comes first, so "--trace=" followed by "--trace a" reports the missing
      // file, not the repetition.
      if (haveTrace) return Reject("--trace given twice", kStationBadArguments);
      haveTrace = true;
      line.station.traceFile = file;
    } else if (argument == "--port" || StartsWith(argument, "--port=") || argument == "--wait" ||
               StartsWith(argument, "--wait=")) {
      // Both forms of the port option begin with "--port", and no form of the wait option does, so
      // the prefix alone tells them apart.
      const bool port = StartsWith(argument, "--port");
      const std::string option = port ? "--port" : "--wait";
      std::string value;
      if (argument == option) {
        if (i + 1 >= arguments.size() || i + 1 == skip) return Reject(option + (port ? " needs a port" : " needs a number of seconds"), kStationBadArguments);
        value = arguments[++i];
      } else {
        // The option's length plus one also passes over the '='. For example, "--wait=30" gives 6
        // + 1 = 7 and the value "30".
        value = argument.substr(option.size() + 1);
      }
      if (port) {
        if (value.empty()) return Reject("--port needs a port", kStationBadArguments);
        // An empty port is refused before it is stored, so a stored port that is not empty always
        // means --port came earlier.
        if (!line.station.port.empty()) return Reject("--port given twice", kStationBadArguments);
        line.station.port = value;
      } else {
        // Whole seconds, at most a day.
        if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(value) > 86400)
          return Reject("--wait needs a number of seconds from 0 to 86400, not '" + value + "'", kStationBadArguments);
        // At most five digits keep stoi within int, and leading zeros pass: "00300" gives 300,
        // "90000" is refused, and "0" waits not at all.
        line.station.waitSeconds = std::stoi(value);
      }
    } else if (argument == "--help" || argument == "-h") {
      // Help wins over any argument after it, but an earlier bad argument has already been
      // refused.
      line.action = CommandLine::Action::Help;
      return line;
    } else if (!argument.empty() && argument[0] == '-') {
      // A single "-" or a one-dash Qt option such as -platform is refused here, because the
      // station mode passes nothing to Qt.
      return Reject("unknown option '" + argument + "'", kStationBadArguments);
    } else if (argument.empty()) {
      return Reject("an empty folder name", kStationBadArguments);
    } else if (haveFolder) {
      // The message names both folders, so the user sees which of them was meant.
      return Reject("more than one folder: '" + line.station.folder + "' and '" + argument + "'",
                    kStationBadArguments);
    } else {
      haveFolder = true;
      line.station.folder = argument;
    }
  }
  // Without a folder, folder stays empty, which means the working folder.
  return line;
}

}  // namespace

// Example: "COM7", "com7", "\\.\COM7" and "7" all give 7. "\\.\7", "COM", "COM07", "COM256" and
// "COM1000" give 0. Since at most three digits pass, stoi cannot overflow.
int ComPortNumber(const std::string& name) {
  // As Windows takes a port's name: COM<n> in any case, also as the device path \\.\COM<n>, or
  // the number alone.
  std::string_view text = name;
  // The device-path prefix is four characters (two backslashes, a dot, a backslash), which
  // remove_prefix(4) drops.
  const bool devicePath = text.rfind("\\\\.\\", 0) == 0;
  if (devicePath) text.remove_prefix(4);
  // Each character is cast to unsigned char before tolower, because a negative char value is
  // undefined for tolower.
  const bool com = text.size() >= 3 && std::tolower(static_cast<unsigned char>(text[0])) == 'c' &&
                   std::tolower(static_cast<unsigned char>(text[1])) == 'o' &&
                   std::tolower(static_cast<unsigned char>(text[2])) == 'm';
  if (com) text.remove_prefix(3);
  // Refusing a leading '0' also refuses "0" itself, so the result is either 1 to 255 or 0 for "no
  // COM port".
  if ((devicePath && !com) || text.empty() || text.size() > 3 || text[0] == '0' ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  const int n = std::stoi(std::string(text));
  return n <= 255 ? n : 0;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  // At each position help and version are tested before --station, so "--help --station" gives
  // help. "--station --version" reaches StationOptionsOf, which refuses --version as an unknown
  // option.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    CommandLine line;
    if (argument == "--help" || argument == "-h") {
      line.action = CommandLine::Action::Help;
      return line;
    }
    if (argument == "--version") {
      line.action = CommandLine::Action::Version;
      return line;
    }
    // Any argument before --station that begins with "--" has already returned above, so
    // StationOptionsOf sees only folders and one-dash words there, and it refuses the one-dash
    // words.
    if (argument == "--station") return StationOptionsOf(arguments, i);
    // Qt takes its options with one dash: two dashes mark one of ours.
    if (StartsWith(argument, "--")) return Reject("unknown option '" + argument + "'", kBadWindowArguments);
  }
  // With no "--" argument, the default CommandLine is the window with exit code 0, and the
  // one-dash arguments are left for Qt.
  return CommandLine{};
}

CommandLine ParseStationCommandLine(const std::vector<std::string>& arguments) {
  // --version anywhere wins, even after a bad option, whereas --help counts only if
  // StationOptionsOf has not refused an earlier argument.
  for (const std::string& argument : arguments) {
    if (argument == "--version") {
      CommandLine line;
      line.action = CommandLine::Action::Version;
      return line;
    }
  }
  // No argument has the index arguments.size(), so nothing is passed over.
  return StationOptionsOf(arguments, arguments.size());
}

int AnswerCommandLine(const CommandLine& line, const std::string& program) {
  switch (line.action) {
    case CommandLine::Action::Help:
      std::fputs(HelpText(program).c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      std::printf("%s %s\n", program.c_str(), TOLVARIN_VERSION);
      return 0;
    case CommandLine::Action::Reject:
      return RefuseCommandLine(program, line.problem, line.exitCode);
    case CommandLine::Action::Station:
    case CommandLine::Action::Window:
      break;
  }
  // -1 tells the caller to run the window or the station itself; no text has been printed.
  return -1;
}

int RefuseCommandLine(const std::string& program, const std::string& problem, int exitCode) {
  // The usage text ends with a line break, so the hint starts on its own line after it.
  std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", program.c_str(), problem.c_str(),
               UsageText(program).c_str(), program.c_str());
  return exitCode;
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program + " [--help | --version] [Qt options]\n       " + program +
         " --station [FOLDER] [--overwrite] [--trace FILE] [--port PORT] [--wait SECONDS]\n";
}

// stops is placed just before " stop the download ...", so callers pass the platform's signal
// names, for example HelpText's "SIGTERM, SIGINT or SIGHUP".
std::string StationOptionsText(const std::string& stops) {
  return "  FOLDER         the station folder: its Tolvarin.ini is the site file, and relative paths\n"
         "                 are taken from there (default: the working folder)\n"
         "  --overwrite    answer Yes when asked whether an existing file may be overwritten\n"
         "                 (otherwise the answer is No and the download does not start)\n"
         "  --trace FILE   write the device library's trace of every call and frame to FILE\n"
         "  --port PORT    connect to this port only, whatever the settings say: COM<n> (also com<n>,\n"
         "                 <n> or \\\\.\\COM<n>), or on Linux the device (/dev/ttyUSB0, a\n"
         "                 /dev/serial/by-id/ link)\n"
         "  --wait SECONDS when another Tolvarin is writing the same file (append mode), wait for it\n"
         "                 at most this long before giving up (default 900)\n"
         "\n"
         "It connects (the search at start-up that the site file asks for, else its fixed port,\n"
         "else a search over every port), downloads, deletes the device memory and exports as the\n"
         "settings say, and prints every status text and message as a line.\n" +
         stops +
         " stop the download as \"Herunterladen stoppen\" does.\n"
         "Exit status: 0 the download completed (or the device held no records), 1 it did not\n"
         "complete or was stopped, 2 it did not start or no device was found, 3 bad arguments,\n"
         "4 it completed but the export into the workbook failed.\n";
}

std::string HelpText(const std::string& program) {
  return UsageText(program) +
         "Downloads the records stored in a MERIDOX data collector over a serial port into a text\n"
         "file, and on request into an Excel workbook written by LibreOffice Calc. The window opens\n"
         "unless one of these options is given:\n"
         "\n"
         "  -h, --help     print this help and exit\n"
         "      --version  print the version and exit\n"
         "      --station  download once without a window and exit (no display needed):\n"
         "\n" +
         StationOptionsText("SIGTERM, SIGINT or SIGHUP") +
         "\n"
         "Qt's own options, each with one dash, are passed to Qt (for example -platform offscreen).\n"
         "The settings are kept in ${XDG_CONFIG_HOME:-~/.config}/Quenbrook/Tolvarin.conf; a file\n"
         "Tolvarin.ini in the working folder presets and locks them. Every download is noted in\n"
         "${XDG_STATE_HOME:-~/.local/state}/Quenbrook/Tolvarin/downloads.log. See " +
         program + "(1).\n";
}

}  // namespace tolvarin
