// meridox-sim: a MERIDOX device on a pseudo-terminal, registered as COM<N> in the ports folder,
// at the pace of a real serial line, with faults on request.
//
//   meridox-sim --com N [--records FILE | --generate COUNT] [--baud B] [--drop-at K]
//               [--not-ready K:COUNT] [--noise P] [--seed S] [--off] [--log FILE] [--name TEXT]
//               [--lose KIND:N]... [--fault NAME]... [--add-record-after N] [--edition E]
//   meridox-sim --help | --version
//
// While it runs, SIGUSR1 switches the device off (it falls silent, as with --off) and SIGUSR2
// switches it on again (a fresh session; the memory keeps its records).
//
// This file wires the parts: the device (Device, Memory) behind its faults (FaultInjector), the
// line's pace (LinePacer) and the terminal with its link (PseudoTerminal), with options and signals.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Version.h"
#include "common/PortMap_posix.h"
#include "sim/Device.h"
#include "sim/FaultInjector.h"
#include "sim/LinePacer.h"
#include "sim/Memory.h"
#include "sim/PseudoTerminal.h"


namespace {

// A com of 0 and a generate of -1 mean "not given"; the checks after the option loop rely on these
// values.
struct Options {
  int com = 0;
  std::string recordsFile;
  long long generate = -1;
  long baud = 38400;
  meridox_sim::DeviceOptions device;  // its name, --drop-at, --not-ready and --fault
  meridox_sim::Faults faults;
  std::string logFile;
};

// UsageText puts the faulty devices' list between this text and kUsageEnd.
constexpr char kUsage[] =
    "usage: meridox-sim --com N [--records FILE | --generate COUNT] [--baud B] [--drop-at K]\n"
    "                   [--not-ready K:COUNT] [--noise P] [--seed S] [--off] [--log FILE] [--name TEXT]\n"
    "                   [--lose KIND:N]... [--fault NAME]... [--add-record-after N] [--edition E]\n"
    "\n"
    "  --com N            serve the port COM<N> (a link in the ports folder to a pseudo-terminal)\n"
    "  --records FILE     the device memory is FILE, one record per line; a deletion writes back what stays\n"
    "  --generate COUNT   COUNT sample records in memory (default 100)\n"
    "  --baud B           pace both directions as a B-baud 8N1 line (default 38400; 0 = unpaced)\n"
    "  --drop-at K        fall silent the first time record K is due, until the host initialises again\n"
    "  --not-ready K:N    answer \"not ready\" N times when record K is first due\n"
    "  --noise P          corrupt one byte of each frame sent with probability P (0..1)\n"
    "  --seed S           seed of the noise (default 1)\n"
    "  --lose KIND:N      the N-th frame of this kind that the device sends is lost on the line\n"
    "                     (KIND: init-ack, pong, result, data, not-ready); may be given again\n"
    "  --add-record-after N  store one more record once record N has been sent (collecting while docked)\n"
    "  --edition E        the protocol edition the device speaks: 2 (default) or 1 (no counted deletion)\n"
    "  --off              start switched off: the port is open but nothing answers\n"
    "  --log FILE         append one line per event to FILE\n"
    "  --name TEXT        the device name in the link initialisation (default MERIDOX)\n"
    "  -h, --help         print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "Faulty devices, which break the protocol as firmware written from a misreading would: to show\n"
    "what that does to the host, and that meridox-conform finds it (--fault may be given again):\n";
constexpr char kUsageEnd[] =
    "\n"
    "Signals while it runs:\n"
    "  SIGUSR1            switch the device off: it falls silent at once, a frame on the line is cut off\n"
    "  SIGUSR2            switch it on again: a fresh session (no stream, default settings), records kept\n"
    "  SIGTERM, SIGINT    remove the port link and exit 0\n";

// The usage with the faulty devices' names filled in.
std::string UsageText() {
  std::string faults;
  for (const auto& f : meridox_sim::kDeviceFaults)
    faults += std::string("  --fault ") + f.name + "\n                     " + f.what + "\n";
  return kUsage + faults + kUsageEnd;
}

// Writes to standard error and returns nothing, so callers write "return Usage(...), false" to
// report the error and fail in one statement.
void Usage(const char* why) { std::fprintf(stderr, "meridox-sim: %s\n%s", why, UsageText().c_str()); }

// strtoull accepts a leading minus and wraps it, so "-1" would become the largest value; the s[0]
// check rejects that. A trailing character such as "12x" fails through *end, and a value over max
// fails as well, for example "20" with max 10.
bool ParseU(const char* s, unsigned long long max, unsigned long long& out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(s, &end, 10);
  return errno == 0 && *end == '\0' && s[0] != '-' && out <= max;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument by advancing i, so the loop skips it. At the end of argv it
    // returns null, and each option then reports its missing value.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    unsigned long long u = 0;
    if (a == "--com") {
      // The bound keeps the number within int for the cast below.
      if (!ParseU(value(), 0x7FFFFFFF, u) || u == 0) return Usage("--com needs a port number above 0"), false;
      o.com = static_cast<int>(u);
    } else if (a == "--records") {
      const char* v = value();
      if (!v) return Usage("--records needs a file"), false;
      o.recordsFile = v;
    } else if (a == "--generate") {
      if (!ParseU(value(), 0xFFFFFFFE, u)) return Usage("--generate needs a count"), false;
      o.generate = static_cast<long long>(u);
    } else if (a == "--baud") {
      if (!ParseU(value(), 10000000, u)) return Usage("--baud needs a rate (0 = unpaced)"), false;
      o.baud = static_cast<long>(u);
    } else if (a == "--drop-at") {
      if (!ParseU(value(), 0xFFFFFFFE, u) || u == 0) return Usage("--drop-at needs a record number"), false;
      o.device.dropAt = static_cast<std::uint32_t>(u);
    } else if (a == "--not-ready") {
      const char* v = value();
      const char* colon = v ? std::strchr(v, ':') : nullptr;
      unsigned long long k = 0, n = 0;
      // Splits at the first colon. K starts at 1, and COUNT may be 0 up to a million; "5" without
      // a colon, or ":3", is rejected.
      if (!colon || !ParseU(std::string(v, colon).c_str(), 0xFFFFFFFE, k) || k == 0 || !ParseU(colon + 1, 1000000, n))
        return Usage("--not-ready needs K:COUNT"), false;
      o.device.notReadyAt = static_cast<std::uint32_t>(k);
      o.device.notReadyCount = static_cast<std::uint32_t>(n);
    } else if (a == "--noise") {
      const char* v = value();
      char* end = nullptr;
      // A missing value becomes -1 so that the range check fails. The negated form also rejects
      // NaN, because every comparison with NaN is false, so "nan" fails just as "1.5" does.
      o.faults.noise = v ? std::strtod(v, &end) : -1;
      if (!v || *end || !(o.faults.noise >= 0 && o.faults.noise <= 1))
        return Usage("--noise needs a probability 0..1"), false;
    } else if (a == "--seed") {
      if (!ParseU(value(), ~0ULL, u)) return Usage("--seed needs a number"), false;
      o.faults.seed = u;
    } else if (a == "--lose") {
      const char* v = value();
      const char* colon = v ? std::strchr(v, ':') : nullptr;
      // Only the text before the colon is looked up; without a colon, kind stays empty and the
      // check below fails.
      const auto kind = colon ? meridox_sim::FrameKindByName(std::string_view(v, colon)) : std::nullopt;
      if (!kind || !ParseU(colon + 1, ~0ULL, u) || u == 0)
        return Usage("--lose needs KIND:N (init-ack, pong, result, data or not-ready; N from 1)"), false;
      // Each --lose appends another rule, so given twice, both frames are lost.
      o.faults.lose.push_back({*kind, u});
    } else if (a == "--fault") {
      const char* v = value();
      bool known = false;
      for (const auto& f : meridox_sim::kDeviceFaults) {
        if (v && std::strcmp(v, f.name) == 0) {
          // flag is a pointer to a bool member of DeviceOptions; every table entry with a matching
          // name sets its own flag.
          o.device.*f.flag = true;
          known = true;
        }
      }
      if (!known) return Usage("--fault needs the name of a faulty device"), false;
    } else if (a == "--add-record-after") {
      if (!ParseU(value(), 0xFFFFFFFE, u) || u == 0) return Usage("--add-record-after needs a record number"), false;
      o.device.addRecordAfter = static_cast<std::uint32_t>(u);
    } else if (a == "--edition") {
      // The edition is bounded by the newest one the protocol knows, and 0 is refused.
      if (!ParseU(value(), meridox::kEdition, u) || u == 0) return Usage("--edition needs 1 or 2"), false;
      o.device.edition = static_cast<std::uint8_t>(u);
    } else if (a == "--off") {
      o.faults.off = true;
    } else if (a == "--log") {
      const char* v = value();
      if (!v) return Usage("--log needs a file"), false;
      o.logFile = v;
    } else if (a == "--name") {
      const char* v = value();
      if (!v || std::strlen(v) > meridox::kNameMax) return Usage("--name needs a text of at most 32 bytes"), false;
      o.device.name = v;
    } else if (a == "--help" || a == "-h") {
      std::printf("meridox-sim: the MERIDOX device simulator\n%s", UsageText().c_str());
      // Exits at once, so options after --help are never checked.
      std::exit(0);
    } else if (a == "--version") {
      std::printf("meridox-sim %s\n", TOLVARIN_VERSION);
      std::exit(0);
    } else {
      return Usage(("unknown option " + a).c_str()), false;
    }
  }
  // Checked after the loop, so option order does not matter; a repeated single-valued option keeps
  // its last value.
  if (o.com == 0) return Usage("--com is required"), false;
  if (!o.recordsFile.empty() && o.generate >= 0) return Usage("--records and --generate exclude each other"), false;
  return true;
}

// A monotonic clock in nanoseconds. It feeds the log's timestamps, the LinePacer's clock and,
// divided by a million, the device's millisecond times.
long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// With no path, Open succeeds and every call does nothing. Times are counted from the construction
// of the EventLog; for example, 12345 ms is written as "12.345".
class EventLog {
 public:
  bool Open(const std::string& path) {
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
  }
  ~EventLog() {
    if (file_) std::fclose(file_);
  }
  void operator()(const std::string& event) {
    if (!file_) return;
    const long long ms = (NowNs() - start_) / 1000000;
    std::fprintf(file_, "%lld.%03lld %s\n", ms / 1000, ms % 1000, event.c_str());
    // Flushed after each line, so the log is complete up to the moment the process is killed.
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  long long start_ = NowNs();
};

// Moves bytes between the terminal and the device at the line's pace until a signal ends it.
// SIGUSR1 and SIGUSR2 switch the device off and on. Returns the exit code.
int Serve(meridox_sim::PseudoTerminal& port, meridox_sim::FaultInjector& device, meridox_sim::LinePacer& line,
          int signals, EventLog& log) {
  for (;;) {
    // One buffer serves both the bytes that reach the device and the frames it sends.
    std::vector<std::uint8_t> bytes;
    while (line.ArrivedAtDevice(bytes)) device.Receive(bytes.data(), bytes.size(), NowNs() / 1000000);
    auto feed = [&] {
      // The device is asked for a frame only when the line can take one, so unsent frames wait in
      // the device instead of piling up on the line.
      if (line.WantsFrame() && device.NextFrame(bytes)) line.ToHost(bytes);
    };
    feed();
    // Put on the terminal what the line has carried by now.
    bool blocked = false;
    const auto due = line.DueToHost();
    if (!due.empty()) {
      // The master is non-blocking: a partial write credits only n bytes, and EAGAIN marks the
      // host as not reading and adds POLLOUT to the wait. A result of 0, or any other error, is
      // simply tried again on the next pass.
      const ssize_t n = write(port.fd(), due.data(), due.size());
      if (n > 0) {
        line.Delivered(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EAGAIN) {
        blocked = true;
        line.HostNotReading();
      }
    }
    feed();  // the last chunk may have emptied the line: the next frame follows at once

    // Sleep until the next thing is due; with nothing due, until the host sends (a request, or
    // credit for a waiting stream).
    const long long wake = line.NextDue(!blocked);
    pollfd fds[2] = {{port.fd(), static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}, {signals, POLLIN, 0}};
    timespec ts{};
    if (wake >= 0) {
      const long long ns = std::max(0LL, wake - NowNs());
      ts.tv_sec = ns / 1000000000LL;
      ts.tv_nsec = ns % 1000000000LL;
    }
    // Only an interruption is tolerated; any other poll failure ends the simulator with 1.
    if (ppoll(fds, 2, wake >= 0 ? &ts : nullptr, nullptr) < 0 && errno != EINTR) {
      std::perror("meridox-sim: poll");
      return 1;
    }
    // Signals are handled before terminal input. The continue skips the read, but input still
    // waiting is reported again on the next pass.
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo si{};
      // The descriptor is non-blocking, so a failed read falls through to the terminal input.
      if (read(signals, &si, sizeof si) > 0) {
        if (si.ssi_signo == SIGUSR1) {
          // The line is cut only when SwitchOff reports a change, so a second SIGUSR1 does
          // nothing.
          if (device.SwitchOff()) line.Cut();
          continue;
        }
        if (si.ssi_signo == SIGUSR2) {
          device.SwitchOn();
          continue;
        }
        // Any other signal in the mask (SIGTERM, SIGINT, SIGHUP) ends the loop with 0; main then
        // returns and the port's destructor removes the link.
        log("signal " + std::to_string(si.ssi_signo) + ": ending");
        return 0;
      }
    }
    if (fds[0].revents & POLLIN) {
      std::uint8_t buf[4096];
      // At most 4096 bytes per pass; a read of 0 or an error passes nothing to the line.
      const ssize_t n = read(port.fd(), buf, sizeof buf);
      if (n > 0) line.FromHost(buf, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  // Bad options exit with 2; ParseOptions has already printed the reason and the usage.
  if (!ParseOptions(argc, argv, opt)) return 2;

  std::unique_ptr<meridox_sim::IMemory> memory;
  if (!opt.recordsFile.empty()) {
    std::string error;
    memory = meridox_sim::CreateFileMemory(opt.recordsFile, error);
    if (!memory) {
      std::fprintf(stderr, "meridox-sim: %s\n", error.c_str());
      return 2;
    }
  } else {
    // Without --generate, 100 sample records; the parser's bound keeps the count within 32 bits.
    memory = meridox_sim::CreateGeneratedMemory(static_cast<std::uint32_t>(opt.generate >= 0 ? opt.generate : 100));
  }

  EventLog log;
  if (!log.Open(opt.logFile)) {
    std::fprintf(stderr, "meridox-sim: cannot write %s\n", opt.logFile.c_str());
    return 2;
  }

  // Signals arrive through a descriptor, so the loop handles them between events.
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&mask, sig);
  // Blocked before signalfd, so these signals are queued on the descriptor instead of taking their
  // default action.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  // Ignored, so a broken write shows up as an error return instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  const int signals = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

  const std::string folder = tolvarin::posix_ports::PortsFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "meridox-sim: no folder for the port link (set HOME or XDG_CONFIG_HOME)\n");
    return 1;
  }
  std::string error;
  const auto port = meridox_sim::PseudoTerminal::Open(folder, opt.com, error);
  if (!port) {
    std::fprintf(stderr, "meridox-sim: %s\n", error.c_str());
    return 1;
  }

  // Captures log by reference; log is declared before device and faulty, so it outlives both.
  auto logEvent = [&log](const std::string& e) { log(e); };
  meridox_sim::Device device(*memory, opt.device, logEvent);
  // Serve talks only to the FaultInjector, which wraps the Device and applies the fault options to
  // what it sends.
  meridox_sim::FaultInjector faulty(device, opt.faults, logEvent);
  meridox_sim::LinePacer line(opt.baud, NowNs);

  log("ready COM" + std::to_string(opt.com) + " " + port->tty() + (faulty.off() ? " (off)" : ""));
  // Flushed at once, so a process reading the simulator's output through a pipe learns the
  // terminal's name without waiting for a buffer to fill.
  std::printf("ready COM%d %s\n", opt.com, port->tty().c_str());
  std::fflush(stdout);

  return Serve(*port, faulty, line, signals, log);
}
