// The serial line on Linux: a tty in raw mode through termios. A COM number becomes a device
// path through the same port map that port discovery shows the user.
#include "meridox/Transport.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "common/PortMap.h"
#include "common/Utf8.h"

namespace meridox {
namespace {

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
  }
}

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class PosixTransport final : public ITransport {
 public:
  PosixTransport(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixTransport() override {
    // The exclusive flag belongs to the tty, not to our descriptor: when someone else keeps the
    // tty open (a pseudo-terminal's other end), it would outlive us and lock the next open out.
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    close(fd_);
  }

  bool Write(const std::uint8_t* data, std::size_t size) override {
    const long long deadline = NowMs() + 1000 + static_cast<long long>(size);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      const long long left = deadline - NowMs();
      if (left <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      if (p.revents & (POLLERR | POLLNVAL)) return false;
    }
    return true;
  }

  int Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) override {
    const long long deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
      const ssize_t n = read(fd_, buffer, max);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
      // n == 0 on a tty in raw mode with VMIN 0 just means nothing is there.
      const long long left = deadline - NowMs();
      if (left <= 0) return 0;
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno != EINTR) return -1;
      if (r > 0 && !(p.revents & POLLIN) && (p.revents & (POLLERR | POLLNVAL | POLLHUP))) return -1;
    }
  }

  void DiscardInput() override { tcflush(fd_, TCIFLUSH); }
  std::string Name() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

std::string PathOfPort(int comPort) {
  const std::wstring wanted = L"COM" + std::to_wstring(comPort);
  auto map = tolvarin::CreatePlatformPortMap();
  const tolvarin::PortMapReading reading = map->Read();
  for (const auto& e : reading.entries)
    if (e.data == wanted) return tolvarin::WideToUtf8(e.name);
  return {};
}

// Raw 8N1 at speed, no flow control, reads that never block.
void SetRaw8N1(termios& tio, speed_t speed) {
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;  // reads never block: waits are poll()'s, bounded
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
}

}  // namespace

std::unique_ptr<ITransport> OpenSerialPort(int comPort, int baud, std::string& error, OpenFailure& failure) {
  failure = OpenFailure::kOther;
  const speed_t speed = SpeedOf(baud);
  if (speed == 0) {
    error = "unsupported baud rate " + std::to_string(baud);
    return nullptr;
  }
  if (comPort <= 0) {
    error = "no such port COM" + std::to_string(comPort);
    return nullptr;
  }
  const std::string path = PathOfPort(comPort);
  if (path.empty()) {
    error = "COM" + std::to_string(comPort) + " is not in the port map";
    return nullptr;
  }
  // Non-blocking open: a tty that waits for carrier must not hang us.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // EBUSY: another program opened the tty with TIOCEXCL.
    if (errno == EACCES || errno == EPERM) failure = OpenFailure::kDenied;
    if (errno == EBUSY) failure = OpenFailure::kInUse;
    error = ErrnoText(("open " + path).c_str());
    return nullptr;
  }
  auto fail = [&](const char* what) {
    error = ErrnoText(what) + " (" + path + ")";
    close(fd);
    return nullptr;
  };
  if (!isatty(fd)) {
    errno = ENOTTY;
    return fail("isatty");
  }
  // flock keeps out other programs that lock (and is released if we die); TIOCEXCL keeps out
  // everyone else but root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) failure = OpenFailure::kInUse;
    return fail("flock");
  }
  if (ioctl(fd, TIOCEXCL) != 0) return fail("TIOCEXCL");
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    ioctl(fd, TIOCNXCL);
    return fail("tcgetattr");
  }
  SetRaw8N1(tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    ioctl(fd, TIOCNXCL);
    return fail("tcsetattr");
  }
  tcflush(fd, TCIOFLUSH);
  return std::make_unique<PosixTransport>(fd, path);
}

}  // namespace meridox
