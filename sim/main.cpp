// meridox-sim: a MERIDOX device on a pseudo-terminal, registered as COM<N> in the ports folder,
// at the pace of a real serial line, with faults on request.
//
//   meridox-sim --com N [--records FILE | --generate COUNT] [--baud B] [--drop-at K]
//               [--not-ready K:COUNT] [--noise P] [--seed S] [--off] [--log FILE] [--name TEXT]
//               [--lose KIND:N]...
//   meridox-sim --help | --version
//
// While it runs, SIGUSR1 switches the device off (it falls silent, as with --off) and SIGUSR2
// switches it on again (a fresh session; the memory keeps its records).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Version.h"
#include "common/Folders_posix.h"
#include "common/PortMap_posix.h"
#include "sim/Device.h"
#include "sim/Memory.h"


namespace {

using meridox_sim::Device;

struct Options {
  int com = 0;
  std::string recordsFile;
  long long generate = -1;
  long baud = 38400;
  std::uint32_t dropAt = 0;
  std::uint32_t notReadyAt = 0;
  std::uint32_t notReadyCount = 0;
  double noise = 0;
  std::uint64_t seed = 1;
  bool off = false;
  std::string logFile;
  std::string name = "MERIDOX";
  std::vector<std::pair<std::uint8_t, std::uint64_t>> lose;  // frame type, its n-th frame (1-based)
};

// The device's frame types by the names --lose takes.
struct FrameKind {
  const char* name;
  meridox::FrameType type;
};
constexpr FrameKind kFrameKinds[] = {{"init-ack", meridox::FrameType::kInitAck},
                                     {"pong", meridox::FrameType::kPong},
                                     {"result", meridox::FrameType::kResult},
                                     {"data", meridox::FrameType::kData},
                                     {"not-ready", meridox::FrameType::kNotReady}};

constexpr char kUsage[] =
    "usage: meridox-sim --com N [--records FILE | --generate COUNT] [--baud B] [--drop-at K]\n"
    "                   [--not-ready K:COUNT] [--noise P] [--seed S] [--off] [--log FILE] [--name TEXT]\n"
    "                   [--lose KIND:N]...\n"
    "\n"
    "  --com N            serve the port COM<N> (a link in the ports folder to a pseudo-terminal)\n"
    "  --records FILE     the device memory is FILE, one record per line; deleting it empties FILE\n"
    "  --generate COUNT   COUNT sample records in memory (default 100)\n"
    "  --baud B           pace both directions as a B-baud 8N1 line (default 38400; 0 = unpaced)\n"
    "  --drop-at K        fall silent the first time record K is due, until the host initialises again\n"
    "  --not-ready K:N    answer \"not ready\" N times when record K is first due\n"
    "  --noise P          corrupt one byte of each frame sent with probability P (0..1)\n"
    "  --seed S           seed of the noise (default 1)\n"
    "  --lose KIND:N      the N-th frame of this kind that the device sends is lost on the line\n"
    "                     (KIND: init-ack, pong, result, data, not-ready); may be given again\n"
    "  --off              start switched off: the port is open but nothing answers\n"
    "  --log FILE         append one line per event to FILE\n"
    "  --name TEXT        the device name in the link initialisation (default MERIDOX)\n"
    "  -h, --help         print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "Signals while it runs:\n"
    "  SIGUSR1            switch the device off: it falls silent at once, a frame on the line is cut off\n"
    "  SIGUSR2            switch it on again: a fresh session (no stream, default settings), records kept\n"
    "  SIGTERM, SIGINT    remove the port link and exit 0\n";

void Usage(const char* why) { std::fprintf(stderr, "meridox-sim: %s\n%s", why, kUsage); }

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
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    unsigned long long u = 0;
    if (a == "--com") {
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
      o.dropAt = static_cast<std::uint32_t>(u);
    } else if (a == "--not-ready") {
      const char* v = value();
      const char* colon = v ? std::strchr(v, ':') : nullptr;
      unsigned long long k = 0, n = 0;
      if (!colon || !ParseU(std::string(v, colon).c_str(), 0xFFFFFFFE, k) || k == 0 || !ParseU(colon + 1, 1000000, n))
        return Usage("--not-ready needs K:COUNT"), false;
      o.notReadyAt = static_cast<std::uint32_t>(k);
      o.notReadyCount = static_cast<std::uint32_t>(n);
    } else if (a == "--noise") {
      const char* v = value();
      char* end = nullptr;
      o.noise = v ? std::strtod(v, &end) : -1;
      if (!v || *end || !(o.noise >= 0 && o.noise <= 1)) return Usage("--noise needs a probability 0..1"), false;
    } else if (a == "--seed") {
      if (!ParseU(value(), ~0ULL, u)) return Usage("--seed needs a number"), false;
      o.seed = u;
    } else if (a == "--lose") {
      const char* v = value();
      const char* colon = v ? std::strchr(v, ':') : nullptr;
      const FrameKind* kind = nullptr;
      for (const FrameKind& k : kFrameKinds)
        if (colon && std::string(v, colon) == k.name) kind = &k;
      if (!kind || !ParseU(colon + 1, ~0ULL, u) || u == 0)
        return Usage("--lose needs KIND:N (init-ack, pong, result, data or not-ready; N from 1)"), false;
      o.lose.emplace_back(static_cast<std::uint8_t>(kind->type), u);
    } else if (a == "--off") {
      o.off = true;
    } else if (a == "--log") {
      const char* v = value();
      if (!v) return Usage("--log needs a file"), false;
      o.logFile = v;
    } else if (a == "--name") {
      const char* v = value();
      if (!v || std::strlen(v) > meridox::kNameMax) return Usage("--name needs a text of at most 32 bytes"), false;
      o.name = v;
    } else if (a == "--help" || a == "-h") {
      std::printf("meridox-sim: the MERIDOX device simulator\n%s", kUsage);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("meridox-sim %s\n", TOLVARIN_VERSION);
      std::exit(0);
    } else {
      return Usage(("unknown option " + a).c_str()), false;
    }
  }
  if (o.com == 0) return Usage("--com is required"), false;
  if (!o.recordsFile.empty() && o.generate >= 0) return Usage("--records and --generate exclude each other"), false;
  return true;
}

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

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
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  long long start_ = NowNs();
};

// A serial line in one direction at `baud`: bytes take 10 bit times each (8N1).
struct LinePace {
  long long byteNs = 0;  // 0: unpaced
  explicit LinePace(long baud) : byteNs(baud > 0 ? 10000000000LL / baud : 0) {}
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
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
    memory = meridox_sim::CreateGeneratedMemory(static_cast<std::uint32_t>(opt.generate >= 0 ? opt.generate : 100));
  }

  EventLog log;
  if (!log.Open(opt.logFile)) {
    std::fprintf(stderr, "meridox-sim: cannot write %s\n", opt.logFile.c_str());
    return 2;
  }

  // Signals arrive through a descriptor, so the loop below handles them between events.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  sigaddset(&mask, SIGUSR1);  // switch off
  sigaddset(&mask, SIGUSR2);  // switch on
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int sigFd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("meridox-sim: pseudo-terminal");
    return 1;
  }
  char ttyName[128] = "";
  if (ptsname_r(master, ttyName, sizeof ttyName) != 0) {
    std::perror("meridox-sim: ptsname");
    return 1;
  }
  // Holding the other end open keeps the terminal alive between the host's close and reopen
  // (else the master reads EIO/HUP while no host is there) and keeps its settings.
  const int slave = open(ttyName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::perror("meridox-sim: open terminal");
    return 1;
  }
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B38400);
  tcsetattr(slave, TCSANOW, &tio);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  const std::string folder = tolvarin::posix_ports::PortsFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "meridox-sim: no folder for the port link (set HOME or XDG_CONFIG_HOME)\n");
    return 1;
  }
  const std::string link = folder + "/COM" + std::to_string(opt.com);
  if (!tolvarin::posix::MakePrivateFolders(folder)) {
    std::fprintf(stderr, "meridox-sim: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
    return 1;
  }
  struct stat st{};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "meridox-sim: %s exists and is no link\n", link.c_str());
      return 1;
    }
    unlink(link.c_str());  // left behind by a simulator that did not end cleanly
  }
  if (symlink(ttyName, link.c_str()) != 0) {
    std::fprintf(stderr, "meridox-sim: cannot create %s: %s\n", link.c_str(), std::strerror(errno));
    return 1;
  }

  meridox_sim::DeviceOptions dopt;
  dopt.name = opt.name;
  dopt.dropAt = opt.dropAt;
  dopt.notReadyAt = opt.notReadyAt;
  dopt.notReadyCount = opt.notReadyCount;
  Device device(*memory, dopt, [&log](const std::string& e) { log(e); });
  std::mt19937_64 rng(opt.seed);
  std::uint64_t sentOfType[256] = {};  // frames of each type the device has sent, for --lose
  std::uniform_real_distribution<double> chance(0.0, 1.0);

  const LinePace pace(opt.baud);
  // Bytes are moved in chunks of about 4 ms of line time: exact enough, and few wake-ups.
  const std::size_t chunk = opt.baud > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(opt.baud / 2500)) : 4096;

  struct Arrival {
    long long atNs;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Arrival> inbound;  // host bytes still crossing the line
  long long rxLineFree = 0;     // when the host-to-device line is idle again
  std::vector<std::uint8_t> tx; // device bytes not yet on the line
  std::size_t txPos = 0;
  long long txClock = 0;        // when the last byte written so far has crossed the line

  bool off = opt.off;  // switched by SIGUSR1 and SIGUSR2 while running
  log("ready COM" + std::to_string(opt.com) + " " + ttyName + (off ? " (off)" : ""));
  std::printf("ready COM%d %s\n", opt.com, ttyName);
  std::fflush(stdout);

  int exitCode = 0;
  for (;;) {
    long long now = NowNs();
    // Host bytes whose time on the line is over reach the device.
    while (!inbound.empty() && inbound.front().atNs <= now) {
      if (!off) device.Receive(inbound.front().bytes.data(), inbound.front().bytes.size(), now / 1000000);
      inbound.pop_front();
    }
    // Keep the transmitter fed: the next frame is fetched only when the current one is nearly
    // out, so a new request is served after at most one frame.
    auto refill = [&] {
      if (!off && tx.size() - txPos < chunk) {
        std::vector<std::uint8_t> frame;
        // A frame lost on the line: not a byte of it arrives, and the next one follows.
        auto lost = [&] {
          const std::uint8_t type = frame[2];
          const std::uint64_t nth = ++sentOfType[type];
          for (const auto& [loseType, loseNth] : opt.lose) {
            if (loseType != type || loseNth != nth) continue;
            for (const FrameKind& k : kFrameKinds)
              if (static_cast<std::uint8_t>(k.type) == type) log(std::string("lost ") + k.name + " " + std::to_string(nth));
            return true;
          }
          return false;
        };
        bool have = device.NextFrame(frame);
        while (have && lost()) have = device.NextFrame(frame);
        if (have) {
          if (opt.noise > 0 && chance(rng) < opt.noise) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, frame.size() - 1)(rng);
            frame[at] ^= static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng));
            log("noise in a frame of " + std::to_string(frame.size()) + " bytes at byte " + std::to_string(at));
          }
          if (txPos == tx.size()) txClock = std::max(txClock, now);  // the line was idle until now
          tx.erase(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(txPos));
          txPos = 0;
          tx.insert(tx.end(), frame.begin(), frame.end());
        }
      }
    };
    refill();
    // Put on the line what the line has carried by now.
    bool blocked = false;
    if (txPos < tx.size()) {
      std::size_t due = tx.size() - txPos;
      if (pace.byteNs > 0) {
        const long long carried = (now - txClock) / pace.byteNs;
        due = carried <= 0 ? 0 : std::min<std::size_t>(due, static_cast<std::size_t>(carried));
        if (due < std::min(chunk, tx.size() - txPos)) due = 0;  // wait for a whole chunk
      }
      if (due > 0) {
        const ssize_t n = write(master, tx.data() + txPos, due);
        if (n > 0) {
          txPos += static_cast<std::size_t>(n);
          if (pace.byteNs > 0) txClock += n * pace.byteNs;
        } else if (n < 0 && errno == EAGAIN) {
          blocked = true;  // the host is not reading; the line waits with it
          if (pace.byteNs > 0) txClock = std::max(txClock, now - static_cast<long long>(chunk) * pace.byteNs);
        }
      }
    }

    refill();  // the last chunk may have emptied the line: the next frame follows at once

    // Sleep until the next thing is due.
    long long wakeNs = -1;
    auto until = [&](long long at) {
      const long long d = std::max(0LL, at - now);
      wakeNs = wakeNs < 0 ? d : std::min(wakeNs, d);
    };
    if (!inbound.empty()) until(inbound.front().atNs);
    if (txPos < tx.size() && !blocked) {
      if (pace.byteNs > 0) {
        until(txClock + static_cast<long long>(std::min(chunk, tx.size() - txPos)) * pace.byteNs);
      } else {
        until(now);
      }
    }
    // Otherwise nothing is due until the host sends (a request, or credit for a waiting stream).
    pollfd fds[2] = {{master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}, {sigFd, POLLIN, 0}};
    timespec ts{};
    timespec* timeout = nullptr;
    if (wakeNs >= 0) {
      ts.tv_sec = wakeNs / 1000000000LL;
      ts.tv_nsec = wakeNs % 1000000000LL;
      timeout = &ts;
    }
    const int r = ppoll(fds, 2, timeout, nullptr);
    if (r < 0 && errno != EINTR) {
      std::perror("meridox-sim: poll");
      exitCode = 1;
      break;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo si{};
      if (read(sigFd, &si, sizeof si) > 0) {
        if (si.ssi_signo == SIGUSR1) {
          if (!off) {
            // Power gone: what is still to be sent is lost, a frame on the line is cut off, and
            // bytes on their way in reach nobody.
            off = true;
            tx.clear();
            txPos = 0;
            inbound.clear();
            log("switched off");
          }
          continue;
        }
        if (si.ssi_signo == SIGUSR2) {
          if (off) {
            off = false;
            device.PowerOn();
            log("switched on");
          }
          continue;
        }
        log("signal " + std::to_string(si.ssi_signo) + ": ending");
        break;
      }
    }
    if (fds[0].revents & POLLIN) {
      std::uint8_t buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        now = NowNs();
        long long at = now;
        if (pace.byteNs > 0) {
          rxLineFree = std::max(rxLineFree, now) + n * pace.byteNs;
          at = rxLineFree;
        }
        inbound.push_back({at, std::vector<std::uint8_t>(buf, buf + n)});
      }
    }
  }

  // Remove the link only while it still names our terminal.
  char target[128];
  const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
  if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == ttyName) unlink(link.c_str());
  close(slave);
  close(master);
  return exitCode;
}
