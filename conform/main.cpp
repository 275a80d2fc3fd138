// meridox-conform: checks a MERIDOX device on a serial port against the protocol document, through
// the device library's own engine, and prints one line per rule.
//
//   meridox-conform --com N [--allow-delete] [--trace FILE]
//   meridox-conform --help | --version
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Version.h"
#include "conform/Conformance.h"
#include "meridox/Trace.h"

namespace {

// This text goes to stdout for --help and to stderr after the reason for a usage error.
constexpr char kUsage[] =
    "usage: meridox-conform --com N [--allow-delete] [--trace FILE]\n"
    "\n"
    "Drives the MERIDOX device on the port COM<N> the way the program does, through the device\n"
    "library's own code, and checks it against the protocol (PROTOCOL.md). It prints one line per\n"
    "rule, PASS, FAIL or SKIP (not checked) with what it saw, then \"N passed, N failed\".\n"
    "\n"
    "  --com N            the device's port\n"
    "  --allow-delete     also check the deletion: every record in the device is lost\n"
    "  --trace FILE       write the library's trace of the whole run to FILE\n"
    "  -h, --help         print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "The device should hold at least 150 records of ordinary length (more than the library's\n"
    "window of 4096 takes) and be on a line at its real pace of 38400 baud. Without\n"
    "--allow-delete it leaves the records as it found them; at the end the settings are back at\n"
    "their defaults (command 106) and the session is ended (command 2).\n"
    "\n"
    "Exit status: 0 when no rule failed, 1 when one did, 2 for a usage error or a port that\n"
    "cannot be opened.\n";

// It returns 2, so main can return its result directly as the exit status for a usage error.
int Usage(const char* why) {
  std::fprintf(stderr, "meridox-conform: %s\n%s", why, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  meridox_conform::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The i + 1 < argc test sends a --com with no value to the unknown-option branch.
    if (a == "--com" && i + 1 < argc) {
      char* end = nullptr;
      const long com = std::strtol(argv[++i], &end, 10);
      // The *end test rejects trailing text such as "3x". An empty value leaves com at 0, which
      // the lower bound rejects, and the upper bound keeps the cast to int in range.
      if (*end || com < 1 || com > 0x7FFFFFFF) return Usage("--com needs a port number above 0");
      options.com = static_cast<int>(com);
    } else if (a == "--allow-delete") {
      options.allowDelete = true;
    } else if (a == "--trace" && i + 1 < argc) {
      // The trace file travels through the environment, which Trace::Configure reads, so parsing
      // must finish before Configure runs.
      setenv("MERIDOX_TRACE", argv[++i], 1);
    } else if (a == "--help" || a == "-h") {
      std::printf("meridox-conform: checks a MERIDOX device against the protocol\n%s", kUsage);
      return 0;
    } else if (a == "--version") {
      std::printf("meridox-conform %s\n", TOLVARIN_VERSION);
      return 0;
    } else {
      return Usage(("unknown option or missing value: " + a).c_str());
    }
  }
  // --com itself rejects values below 1, so a com of 0 here means the option was never given.
  if (options.com == 0) return Usage("--com is required");
  meridox::Trace::Configure();

  meridox_conform::Conformance check(options, stdout);
  std::string why;
  // Run returns the number of failed rules, or a negative value with the reason in why when the
  // port cannot be opened.
  const int failed = check.Run(why);
  if (failed < 0) {
    std::fprintf(stderr, "meridox-conform: cannot open COM%d: %s\n", options.com, why.c_str());
    return 2;
  }
  return failed == 0 ? 0 : 1;
}
