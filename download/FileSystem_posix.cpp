// The output file on POSIX systems: plain descriptors, paths as UTF-8.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "download/FileSystem.h"
#include "platform/Utf8.h"

namespace tolvarin {
namespace {

thread_local int t_lastError = 0;

// Remembers errno for LastErrorText; returns false for the caller to pass on.
bool Failed() {
  t_lastError = errno;
  return false;
}

class PosixFile final : public IOutputFile {
 public:
  explicit PosixFile(int fd) : m_fd(fd) {}
  ~PosixFile() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  bool Write(const char* data, std::size_t size) override {
    if (m_fd < 0) return Closed();
    while (size > 0) {
      ssize_t n = ::write(m_fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failed();
      }
      if (n == 0) {  // no progress on a regular file means no room
        errno = ENOSPC;
        return Failed();
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  long long Read(char* data, std::size_t size) override {
    if (m_fd < 0) {
      Closed();
      return -1;
    }
    for (;;) {
      ssize_t n = ::read(m_fd, data, size);
      if (n >= 0) return n;
      if (errno != EINTR) {
        Failed();
        return -1;
      }
    }
  }

  bool SeekToEnd() override {
    if (m_fd < 0) return Closed();
    return ::lseek(m_fd, 0, SEEK_END) != static_cast<off_t>(-1) || Failed();
  }

  bool Sync() override {
    if (m_fd < 0) return Closed();
    while (::fsync(m_fd) != 0) {
      if (errno != EINTR) return Failed();
    }
    return true;
  }

  bool Close() override {
    if (m_fd < 0) return Closed();
    int fd = m_fd;
    m_fd = -1;
    // Linux releases the descriptor even when close is interrupted, so EINTR is no failure.
    if (::close(fd) != 0 && errno != EINTR) return Failed();
    return true;
  }

 private:
  static bool Closed() {
    errno = EBADF;
    return Failed();
  }
  int m_fd;
};

std::unique_ptr<IOutputFile> OpenFile(const std::wstring& path, int flags) {
  int fd = ::open(WideToUtf8(path).c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    Failed();
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

class PosixFileSystem final : public IFileSystem {
 public:
  bool Exists(const std::wstring& path) override {
    struct stat info;
    return ::lstat(WideToUtf8(path).c_str(), &info) == 0;
  }

  // POSIX has no share modes; other writers cannot be refused, only other readers' locks
  // honoured, which ordinary programs do not take.
  std::unique_ptr<IOutputFile> OpenRead(const std::wstring& path) override {
    // Non-blocking so that a pipe under the name cannot hang the worker; it is refused below.
    int fd = ::open(WideToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      Failed();
      return nullptr;
    }
    struct stat info;
    bool regular = ::fstat(fd, &info) == 0;
    if (regular && !S_ISREG(info.st_mode)) {
      errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
      regular = false;
    }
    if (!regular) {
      Failed();
      ::close(fd);
      return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixFile>(fd);
  }

  std::unique_ptr<IOutputFile> CreateWrite(const std::wstring& path) override {
    return OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  }

  std::unique_ptr<IOutputFile> OpenReadWrite(const std::wstring& path, bool keepContent) override {
    return OpenFile(path, O_RDWR | O_CREAT | (keepContent ? 0 : O_TRUNC));
  }

  bool Remove(const std::wstring& path) override {
    return ::unlink(WideToUtf8(path).c_str()) == 0 || Failed();
  }

  ReplaceResult ReplaceAtomically(const std::wstring& source, const std::wstring& target) override {
    std::string to = WideToUtf8(target);
    if (::rename(WideToUtf8(source).c_str(), to.c_str()) != 0) {
      Failed();
      return ReplaceResult::Unchanged;
    }
    // The rename itself is an entry of the folder: only syncing the folder makes it durable.
    std::string::size_type slash = to.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      Failed();
      return ReplaceResult::ReplacedNotDurable;
    }
    bool durable = true;
    while (::fsync(fd) != 0) {
      if (errno == EINTR) continue;
      // File systems that cannot sync a folder (EINVAL) make their renames durable by other
      // means; refusing them would keep the device memory from ever being deleted there.
      if (errno != EINVAL) durable = Failed();
      break;
    }
    ::close(fd);
    return durable ? ReplaceResult::Replaced : ReplaceResult::ReplacedNotDurable;
  }

  std::wstring LastErrorText() override {
    if (t_lastError == 0) return L"";
    return Utf8ToWide(std::generic_category().message(t_lastError));
  }
};

}  // namespace

std::unique_ptr<IFileSystem> CreatePlatformFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace tolvarin
