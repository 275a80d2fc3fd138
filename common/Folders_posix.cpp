/*
 * Resolves the user's home, configuration and state folders from the environment, falling back to
 * the account's password entry, and gives two file helpers. MakePrivateFolders creates each
 * missing folder of a path from the root down with mode 0700. OpenRegular opens without blocking,
 * keeps the descriptor only for a regular file and then makes it blocking again; ReadRegularFile
 * reads through it up to a byte limit.
 */
#include "common/Folders_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tolvarin::posix {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A failed lookup, including a buffer too small for the entry, falls through to the empty
  // result.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

namespace {

// An XDG folder: the variable when it holds an absolute path, else the home's subfolder.
std::string XdgFolder(const char* variable, const char* inHome) {
  const char* folder = std::getenv(variable);
  if (folder && folder[0] == '/') return folder;
  std::string home = HomeFolder();
  // Without a home the result stays empty rather than becoming a root path such as "/.config".
  return home.empty() ? std::string() : home + inHome;
}

}  // namespace

std::string ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string StateFolder() { return XdgFolder("XDG_STATE_HOME", "/.local/state"); }

bool MakePrivateFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  const std::size_t slash = folder.rfind('/');
  // For "/a/b" the recursion creates "/a" first; "/a" has its slash at index 0, which ends the
  // recursion.
  if (slash != 0 && slash != std::string::npos && !MakePrivateFolders(folder.substr(0, slash))) return false;
  // EEXIST counts as success: another process may have made the folder since the stat.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

int OpenRegular(const std::string& path, int flags, unsigned mode) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int error = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  // Only a regular file reaches here, so later reads and writes on it block as usual.
  if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  // The buffer is sized to the limit up front and shrunk afterwards; bytes past maxBytes are never
  // read.
  std::string bytes(maxBytes, '\0');
  std::size_t got = 0;
  while (got < maxBytes) {
    ssize_t n = ::read(fd, bytes.data() + got, maxBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace tolvarin::posix
