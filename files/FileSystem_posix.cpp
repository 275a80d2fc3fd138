// The program's files on POSIX systems: plain descriptors, paths as UTF-8. POSIX has no share
// modes, so the temporary file and the held file carry an advisory lock (flock) that every run of
// this program takes and respects; it stands in for the Windows share modes that keep a second
// writer out.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/Folders_posix.h"
#include "common/Utf8.h"
#include "files/FileSystem.h"

namespace tolvarin {
namespace {

thread_local int t_lastError = 0;

// Remembers errno for LastErrorText; returns false for the caller to pass on.
bool Failed() {
  t_lastError = errno;
  return false;
}

// An open descriptor behind either file interface.
template <class Interface>
class PosixFileOf : public Interface {
 public:
  explicit PosixFileOf(int fd) : m_fd(fd) {}
  ~PosixFileOf() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  PosixFileOf(const PosixFileOf&) = delete;
  PosixFileOf& operator=(const PosixFileOf&) = delete;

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

 protected:
  static bool Closed() {
    errno = EBADF;
    return Failed();
  }

  // Reads at offset without moving the write position.
  long long ReadFrom(unsigned long long offset, char* data, std::size_t size) {
    if (m_fd < 0) {
      Closed();
      return -1;
    }
    for (;;) {
      ssize_t n = ::pread(m_fd, data, size, static_cast<off_t>(offset));
      if (n >= 0) return n;
      if (errno != EINTR) {
        Failed();
        return -1;
      }
    }
  }

  int m_fd;
};

using PosixFile = PosixFileOf<IOutputFile>;

// The descriptor still stands for what the name shows: a file that was removed or replaced
// since it was opened is no longer the one under the name.
bool NameShows(const std::string& path, int fd) {
  struct stat byName {}, byFd {};
  return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
         byName.st_ino == byFd.st_ino;
}

// The whole path with the links and dots of its existing part resolved and the rest normalised.
std::filesystem::path Normalised(const std::string& path) {
  std::error_code error;
  std::filesystem::path whole = std::filesystem::absolute(path, error);
  if (error) return std::filesystem::path(path).lexically_normal();
  std::filesystem::path resolved = std::filesystem::weakly_canonical(whole, error);
  return error ? whole.lexically_normal() : resolved;
}

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The folder's entries are made durable: a rename or removal is a change of the folder.
bool SyncFolderOf(const std::string& path) {
  int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  bool durable = true;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // File systems that cannot sync a folder (EINVAL) make their renames durable by other
    // means; refusing them would keep the device memory from ever being deleted there.
    if (errno != EINVAL) durable = Failed();
    break;
  }
  ::close(fd);
  return durable;
}

// Renames from to a name that nothing holds, in one step: a file that appeared under the name
// meanwhile stays (EEXIST). Where the file system cannot rename so, a hard link does the same;
// where it has no links either, the name is looked at just before the rename.
bool RenameToNewName(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// The temporary companion: created new and locked by CreateTemporary, renamed or removed while
// the lock is still held, so that the name shows this run's file until the very end.
class PosixTemporaryFile final : public PosixFileOf<ITemporaryFile> {
 public:
  PosixTemporaryFile(int fd, std::string path) : PosixFileOf(fd), m_path(std::move(path)) {}

  ReplaceResult ReplaceTarget(const std::wstring& target, bool replaceExisting) override {
    if (m_fd < 0) {
      Closed();
      return ReplaceResult::Unchanged;
    }
    // Only some other program can have moved the file away under the lock: then its name is
    // no longer this run's file, and renaming it would put somebody else's file in place.
    if (!NameShows(m_path, m_fd)) {
      errno = ESTALE;
      Failed();
      return ReplaceResult::Unchanged;
    }
    const std::string to = WideToUtf8(target);
    if (!(replaceExisting ? ::rename(m_path.c_str(), to.c_str()) == 0 : RenameToNewName(m_path, to))) {
      Failed();
      return ReplaceResult::Unchanged;
    }
    m_path = to;
    return SyncFolderOf(to) ? ReplaceResult::Replaced : ReplaceResult::ReplacedNotDurable;
  }

  bool Discard() override {
    // A name that no longer shows this run's file belongs to somebody else now.
    if (m_fd < 0 || !NameShows(m_path, m_fd)) return true;
    return ::unlink(m_path.c_str()) == 0 || Failed();
  }

  long long ReadAt(unsigned long long offset, char* data, std::size_t size) override {
    return ReadFrom(offset, data, size);
  }

  bool TakePermissionsOf(const FileState& replaced) override {
    if (m_fd < 0) return Closed();
    // Owner and group first: a change of owner clears the set-user-ID and set-group-ID bits.
    // Only root may give a file away; anyone else keeps at least the group where they belong to
    // it, and otherwise the file is theirs, as a file they create.
    if (replaced.owner >= 0 && replaced.group >= 0 &&
        ::fchown(m_fd, static_cast<uid_t>(replaced.owner), static_cast<gid_t>(replaced.group)) != 0) {
      (void)::fchown(m_fd, static_cast<uid_t>(-1), static_cast<gid_t>(replaced.group));
    }
    return ::fchmod(m_fd, static_cast<mode_t>(replaced.mode & 07777)) == 0 || Failed();
  }

 private:
  std::string m_path;
};

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

// A file appended under flock, the lock going with the descriptor.
class PosixHeldFile final : public PosixFileOf<IHeldFile> {
 public:
  PosixHeldFile(int fd, std::string path) : PosixFileOf(fd), m_path(std::move(path)) {}

  bool Write(const char* data, std::size_t size) override {
    const long long before = Size();
    if (before < 0) return false;
    if (PosixFileOf::Write(data, size)) return true;
    const int error = t_lastError;
    (void)::ftruncate(m_fd, static_cast<off_t>(before));
    t_lastError = error;
    return false;
  }

  bool Sync() override {
    if (m_fd < 0) return Closed();
    while (::fsync(m_fd) != 0) {
      if (errno == EINTR) continue;
      return errno == EINVAL || Failed();
    }
    return true;
  }

  long long Size() override {
    struct stat info {};
    if (m_fd < 0) {
      Closed();
      return -1;
    }
    if (::fstat(m_fd, &info) != 0) {
      Failed();
      return -1;
    }
    return static_cast<long long>(info.st_size);
  }

  long long ReadAt(unsigned long long offset, char* data, std::size_t size) override {
    return ReadFrom(offset, data, size);
  }

  // The lock stays: a writer that waited for it finds the file moved and opens the new one.
  bool MoveTo(const std::wstring& to) override {
    if (m_fd < 0) return Closed();
    const std::string name = WideToUtf8(to);
    if (::rename(m_path.c_str(), name.c_str()) != 0) return Failed();
    m_path = name;
    return true;
  }

 private:
  std::string m_path;
};

// What the attempt to take a leftover temporary file out of the way found.
enum class Leftover { Removed, Gone, InUse, InTheWay, Failed };

// A file under the temporary name that this run did not create: it is removed only when it is a
// regular file that no other run holds. It is held while it is removed, so that a run that has
// just created it and takes its lock a moment later finds its file gone and backs off.
Leftover TakeLeftoverAway(const std::string& path) {
  // Non-blocking, so that a pipe under the name cannot hang the worker.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | kOpenFlags);
  if (fd < 0) {
    if (errno == ENOENT) return Leftover::Gone;
    if (errno == ELOOP) return Leftover::InTheWay;  // a link: never followed, never removed
    Failed();
    return Leftover::Failed;
  }
  Leftover result = Leftover::Removed;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    Failed();
    result = Leftover::Failed;
  } else if (!S_ISREG(info.st_mode)) {
    result = Leftover::InTheWay;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      result = Leftover::InUse;
    } else {
      Failed();
      result = Leftover::Failed;
    }
  } else if (!NameShows(path, fd)) {
    result = Leftover::Gone;  // replaced meanwhile: look again
  } else if (::unlink(path.c_str()) != 0) {
    Failed();
    result = Leftover::Failed;
  }
  ::close(fd);
  return result;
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
    // Non-blocking so that a pipe under the name cannot hang the worker; only a file is read.
    int fd = posix::OpenRegular(WideToUtf8(path), O_RDONLY);
    if (fd < 0) {
      Failed();
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
  }

  TemporaryResult CreateTemporary(const std::wstring& path, std::unique_ptr<ITemporaryFile>& file) override {
    file.reset();
    const std::string name = WideToUtf8(path);
    // A few rounds: a leftover removed here may be taken by another run at once, which then wins.
    for (int round = 0; round < 4; ++round) {
      int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
      if (fd >= 0) {
        // Created, but not yet held: another run that took it for a leftover in this moment has
        // removed it, and this run backs off.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !NameShows(name, fd)) {
          ::close(fd);
          errno = EBUSY;
          Failed();
          return TemporaryResult::InUse;
        }
        file = std::make_unique<PosixTemporaryFile>(fd, name);
        return TemporaryResult::Created;
      }
      if (errno != EEXIST) {
        Failed();
        return TemporaryResult::Failed;
      }
      switch (TakeLeftoverAway(name)) {
        case Leftover::Removed:
        case Leftover::Gone:
          continue;
        case Leftover::InUse:
          errno = EBUSY;
          Failed();
          return TemporaryResult::InUse;
        case Leftover::InTheWay:
          errno = EEXIST;
          Failed();
          return TemporaryResult::InTheWay;
        case Leftover::Failed:
          return TemporaryResult::Failed;
      }
    }
    errno = EBUSY;
    Failed();
    return TemporaryResult::InUse;
  }

  bool Remove(const std::wstring& path) override {
    return ::unlink(WideToUtf8(path).c_str()) == 0 || Failed();
  }

  std::optional<std::wstring> ResolveLinks(const std::wstring& path) override {
    const std::string name = WideToUtf8(path);
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (!resolved) {
      Failed();
      return std::nullopt;
    }
    std::wstring result = Utf8ToWide(resolved);
    std::free(resolved);
    return result;
  }

  bool NameFits(const std::wstring& path) override {
    const std::string name = WideToUtf8(path);
    const std::string::size_type slash = name.rfind('/');
    const std::size_t length = slash == std::string::npos ? name.size() : name.size() - slash - 1;
    long limit = ::pathconf(FolderOf(name).c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    return length <= static_cast<std::size_t>(limit);
  }

  std::optional<FileState> State(const std::wstring& path) override {
    const std::string name = WideToUtf8(path);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) {
      Failed();
      return std::nullopt;
    }
    FileState state;
    state.regular = S_ISREG(info.st_mode);
    // A file nobody may write to is one its owner wants kept, whoever runs the program (root
    // included, whom the system would let write); otherwise the system answers for this user.
    state.writable = (info.st_mode & 0222) != 0 && ::access(name.c_str(), W_OK) == 0;
    state.size = static_cast<unsigned long long>(info.st_size);
    state.modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    state.volume = static_cast<unsigned long long>(info.st_dev);
    state.index = static_cast<unsigned long long>(info.st_ino);
    state.mode = static_cast<unsigned>(info.st_mode & 07777);
    state.owner = static_cast<long long>(info.st_uid);
    state.group = static_cast<long long>(info.st_gid);
    return state;
  }

  bool SameFile(const std::wstring& one, const std::wstring& other) override {
    const std::string a = WideToUtf8(one), b = WideToUtf8(other);
    struct stat first {}, second {};
    const bool aIs = ::stat(a.c_str(), &first) == 0, bIs = ::stat(b.c_str(), &second) == 0;
    if (aIs || bIs) return aIs && bIs && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    // Neither is there yet: the same name in the same folder, however the folder is reached.
    auto last = [](const std::string& path) { return path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1); };
    if (::stat(FolderOf(a).c_str(), &first) == 0 && ::stat(FolderOf(b).c_str(), &second) == 0)
      return last(a) == last(b) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    // A folder not made yet (the journal's, before its first line): the same path once the part
    // that exists is resolved and the rest is normalised.
    return Normalised(a) == Normalised(b);
  }

  HoldResult OpenHeld(const std::wstring& path, std::unique_ptr<IHeldFile>& file) override {
    file.reset();
    const std::string name = WideToUtf8(path);
    const int fd = posix::OpenRegular(name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) {
      Failed();
      return HoldResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool busy = errno == EWOULDBLOCK;
      Failed();
      ::close(fd);
      return busy ? HoldResult::InUse : HoldResult::Failed;
    }
    // Another run may have moved the file aside while this one waited for it.
    if (!NameShows(name, fd)) {
      ::close(fd);
      errno = EAGAIN;
      Failed();
      return HoldResult::InUse;
    }
    file = std::make_unique<PosixHeldFile>(fd, name);
    return HoldResult::Held;
  }

  bool MakeFolders(const std::wstring& path) override {
    if (path.empty()) {
      errno = ENOENT;
      return Failed();
    }
    return posix::MakePrivateFolders(WideToUtf8(path)) || Failed();
  }

  bool CreatePrivate(const std::wstring& path) override {
    const std::string name = WideToUtf8(path);
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0) return true;
    if (errno != ENOENT) return Failed();
    // Not waiting: a FIFO that appeared meanwhile would block the open.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return Failed();
    ::close(fd);
    return true;
  }

  bool SyncFolder(const std::wstring& path) override { return SyncFolderOf(WideToUtf8(path)); }

  Presence Look(const std::wstring& path, bool followLinks) override {
    const std::string name = WideToUtf8(path);
    struct stat info {};
    if ((followLinks ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info)) == 0)
      return S_ISREG(info.st_mode) ? Presence::Regular : Presence::Other;
    if (errno == ENOENT) return Presence::Absent;
    Failed();
    return Presence::Unknown;
  }

  std::wstring LastErrorText() override {
    if (t_lastError == 0) return L"";
    return Utf8ToWide(std::generic_category().message(t_lastError));
  }
};

}  // namespace

std::unique_ptr<IFileSystem> CreatePlatformFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace tolvarin
