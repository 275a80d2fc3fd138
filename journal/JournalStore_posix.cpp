// The journal's file on Linux: held with flock (every Tolvarin respects it), appended with
// O_APPEND, turned into downloads.log.1 by a rename; the digest by QCryptographicHash. Both the
// journal and a target are opened without waiting (a FIFO or a device under the name would
// block), and only a regular file is written or read.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QCryptographicHash>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/Folders_posix.h"
#include "common/Utf8.h"
#include "journal/DownloadJournal.h"

namespace tolvarin {
namespace {

constexpr auto kLockPause = std::chrono::milliseconds(10);

class PosixJournalFile final : public IJournalFile {
 public:
  PosixJournalFile(std::string path, int fd, int lockWaitMs, int& lastError)
      : m_path(std::move(path)), m_fd(fd), m_lockWaitMs(lockWaitMs), m_lastError(lastError) {}
  ~PosixJournalFile() override {
    if (m_fd >= 0) ::close(m_fd);  // and with it the lock
  }

  long long Size() override {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return Fail(-1LL);
    return st.st_size;
  }

  bool Rotate() override {
    if (::rename(m_path.c_str(), (m_path + ".1").c_str()) != 0) return Fail(false);
    // The old file stays held until the new one is: a writer that waited for it finds it renamed
    // and opens the new one.
    const int fd = OpenHeld(m_path, m_lockWaitMs, m_lastError);
    if (fd < 0) return false;
    ::close(m_fd);
    m_fd = fd;
    return true;
  }

  int LastByte() override {
    const long long size = Size();
    char last = 0;
    if (size <= 0) return -1;
    for (;;) {
      const ssize_t n = ::pread(m_fd, &last, 1, static_cast<off_t>(size - 1));
      if (n == 1) return static_cast<unsigned char>(last);
      if (n < 0 && errno == EINTR) continue;
      return Fail(-1);
    }
  }

  bool Append(const std::string& bytes) override {
    const long long before = Size();
    if (before < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        const int error = errno;
        // A line cut short would glue the next one onto its rest: it is taken back whole.
        if (done > 0) (void)::ftruncate(m_fd, static_cast<off_t>(before));
        errno = error;
        return Fail(false);
      }
      done += static_cast<std::size_t>(n);
    }
    // The line is what tells about a download whose device memory may be gone: it goes to disk
    // now, not whenever the system gets to it.
    while (::fsync(m_fd) != 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL) break;  // a file system that cannot sync keeps its data otherwise
      return Fail(false);
    }
    return true;
  }

  // Opens path for appending (created private to the user) and holds it, waiting up to
  // lockWaitMs for another writer to finish; -1 when it cannot.
  static int OpenHeld(const std::string& path, int lockWaitMs, int& lastError) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs);
    for (;;) {
      const int fd = posix::OpenRegular(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
      if (fd < 0) {
        lastError = errno;
        return -1;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lastError = errno;
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(kLockPause);
        continue;
      }
      // Another writer may have turned the file into the older one meanwhile.
      struct stat held {}, named {};
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        return fd;
      }
      ::close(fd);
      if (std::chrono::steady_clock::now() >= deadline) {
        lastError = EAGAIN;
        return -1;
      }
    }
  }

 private:
  template <class T>
  T Fail(T result) {
    m_lastError = errno;
    return result;
  }

  std::string m_path;
  int m_fd;
  int m_lockWaitMs;
  int& m_lastError;
};

class PosixJournalStore final : public IJournalStore {
 public:
  PosixJournalStore(std::string folder, int lockWaitMs) : m_folder(std::move(folder)), m_lockWaitMs(lockWaitMs) {}

  std::unique_ptr<IJournalFile> Open() override {
    if (m_folder.empty()) {
      m_lastError = ENOENT;
      return nullptr;
    }
    if (!posix::MakePrivateFolders(m_folder)) {
      m_lastError = errno;
      return nullptr;
    }
    const std::string path = WideToUtf8(Path());
    const int fd = PosixJournalFile::OpenHeld(path, m_lockWaitMs, m_lastError);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixJournalFile>(path, fd, m_lockWaitMs, m_lastError);
  }

  // Only a regular file has a digest: /dev/zero would be read for ever, a FIFO waited for.
  std::optional<FileDigest> Digest(const std::wstring& path) override {
    const int fd = posix::OpenRegular(WideToUtf8(path), O_RDONLY);
    if (fd < 0) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    unsigned long long size = 0;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      hash.addData(QByteArrayView(buffer, n));
      size += static_cast<unsigned long long>(n);
    }
    ::close(fd);
    return FileDigest{size, hash.result().toHex().toStdString()};
  }

  std::wstring Path() override { return Utf8ToWide(m_folder + "/downloads.log"); }

  std::wstring LastErrorText() override { return Utf8ToWide(std::strerror(m_lastError)); }

 private:
  std::string m_folder;
  int m_lockWaitMs;
  int m_lastError = 0;
};

}  // namespace

std::unique_ptr<IJournalStore> CreatePlatformJournalStore(const std::wstring& folder, int lockWaitMs) {
  std::string place = WideToUtf8(folder);
  if (place.empty()) {
    const std::string state = posix::StateFolder();
    if (!state.empty()) place = state + "/Quenbrook/Tolvarin";
  }
  return std::make_unique<PosixJournalStore>(place, lockWaitMs);
}

}  // namespace tolvarin
