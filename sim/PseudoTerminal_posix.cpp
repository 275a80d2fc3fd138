/*
 * Opens a pseudo-terminal for the simulator and publishes its slave name as a link COM<n> in the
 * given folder. Open builds the pair, sets the slave raw at 38400 and the master non-blocking,
 * then creates the link. Every failure fills error and returns null, and the discarded object's
 * destructor runs. The destructor removes the link only while it still points at this terminal.
 */
#include "sim/PseudoTerminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/Folders_posix.h"

namespace meridox_sim {

namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string Why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<PseudoTerminal> PseudoTerminal::Open(const std::string& folder, int com, std::string& error) {
  std::unique_ptr<PseudoTerminal> port(new PseudoTerminal);
  port->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (port->master_ < 0 || grantpt(port->master_) != 0 || unlockpt(port->master_) != 0) {
    error = Why("pseudo-terminal");
    return nullptr;
  }
  char ttyName[128] = "";
  if (ptsname_r(port->master_, ttyName, sizeof ttyName) != 0) {
    error = Why("ptsname");
    return nullptr;
  }
  port->tty_ = ttyName;
  port->slave_ = open(ttyName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (port->slave_ < 0) {
    error = Why("open terminal");
    return nullptr;
  }
  termios tio{};
  tcgetattr(port->slave_, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B38400);
  tcsetattr(port->slave_, TCSANOW, &tio);
  // Non-blocking, so a write to a host that is not reading returns EAGAIN instead of stalling the
  // loop.
  fcntl(port->master_, F_SETFL, fcntl(port->master_, F_GETFL) | O_NONBLOCK);

  const std::string link = folder + "/COM" + std::to_string(com);
  if (!tolvarin::posix::MakePrivateFolders(folder)) {
    error = Why(("cannot create " + folder).c_str());
    return nullptr;
  }
  struct stat st{};
  // lstat, not stat, so a dangling link is still seen; anything that is not a link is refused
  // rather than removed.
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = link + " exists and is no link";
      return nullptr;
    }
    unlink(link.c_str());  // left behind by a simulator that did not end cleanly
  }
  if (symlink(ttyName, link.c_str()) != 0) {
    error = Why(("cannot create " + link).c_str());
    return nullptr;
  }
  // Set only once the link exists, so the destructor never removes a link this object did not
  // create.
  port->link_ = link;
  return port;
}

PseudoTerminal::~PseudoTerminal() {
  if (!link_.empty()) {
    char target[128];
    const ssize_t len = readlink(link_.c_str(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the length bounds the compare; a link that a later
    // simulator repointed to its own terminal is left alone.
    if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == tty_) unlink(link_.c_str());
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

}  // namespace meridox_sim
