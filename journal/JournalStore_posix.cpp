// The journal's file on Linux: held with flock (every Tolvarin respects it), appended with
// O_APPEND, turned into downloads.log.1 by a rename; the digest by QCryptographicHash.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/Folders_posix.h"
#include "common/Utf8.h"
#include "journal/DownloadJournal.h"

namespace tolvarin {
namespace {

// How long a writer waits for another one to finish its line before it gives up on its own.
constexpr int kLockTries = 50;
constexpr auto kLockPause = std::chrono::milliseconds(10);

class PosixJournalFile final : public IJournalFile {
 public:
  PosixJournalFile(std::string path, int fd, int& lastError) : m_path(std::move(path)), m_fd(fd), m_lastError(lastError) {}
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
    const int fd = OpenHeld(m_path, m_lastError);
    if (fd < 0) return false;
    ::close(m_fd);
    m_fd = fd;
    return true;
  }

  bool Append(const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(false);
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Opens path for appending (created private to the user) and holds it; -1 when it cannot.
  static int OpenHeld(const std::string& path, int& lastError) {
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
      if (fd < 0) {
        lastError = errno;
        return -1;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lastError = errno;
        ::close(fd);
        std::this_thread::sleep_for(kLockPause);
        continue;
      }
      // Another writer may have turned the file into the older one meanwhile.
      struct stat held {}, named {};
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        if (!S_ISREG(held.st_mode)) {
          lastError = EINVAL;
          ::close(fd);
          return -1;
        }
        return fd;
      }
      ::close(fd);
    }
    return -1;
  }

 private:
  template <class T>
  T Fail(T result) {
    m_lastError = errno;
    return result;
  }

  std::string m_path;
  int m_fd;
  int& m_lastError;
};

class PosixJournalStore final : public IJournalStore {
 public:
  explicit PosixJournalStore(std::string folder) : m_folder(std::move(folder)) {}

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
    const int fd = PosixJournalFile::OpenHeld(path, m_lastError);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixJournalFile>(path, fd, m_lastError);
  }

  std::optional<FileDigest> Digest(const std::wstring& path) override {
    QFile file(QString::fromStdWString(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return std::nullopt;
    return FileDigest{static_cast<unsigned long long>(file.size()), hash.result().toHex().toStdString()};
  }

  std::wstring Path() override { return Utf8ToWide(m_folder + "/downloads.log"); }

  std::wstring LastErrorText() override { return Utf8ToWide(std::strerror(m_lastError)); }

 private:
  std::string m_folder;
  int m_lastError = 0;
};

}  // namespace

std::unique_ptr<IJournalStore> CreatePlatformJournalStore(const std::wstring& folder) {
  std::string place = WideToUtf8(folder);
  if (place.empty()) {
    const std::string state = posix::StateFolder();
    if (!state.empty()) place = state + "/Quenbrook/Tolvarin";
  }
  return std::make_unique<PosixJournalStore>(place);
}

}  // namespace tolvarin
