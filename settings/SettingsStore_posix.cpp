// The settings store on Linux: ${XDG_CONFIG_HOME:-~/.config}/Quenbrook/Tolvarin.conf, read whole
// at Open and replaced whole and atomically at Close when something was written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Folders_posix.h"
#include "platform/Utf8.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsStore.h"

namespace tolvarin {
namespace {

// Empty when there is no place for it (no absolute configuration folder, no home).
std::string SettingsFilePath() {
  std::string folder = posix::ConfigFolder();
  return folder.empty() ? folder : folder + "/Quenbrook/Tolvarin.conf";
}

// Creates the missing folders of an absolute path, private to the user.
bool MakeFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = folder.rfind('/');
  if (slash != 0 && slash != std::string::npos && !MakeFolders(folder.substr(0, slash))) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces the file so that a crash at any moment leaves either the old or the complete new
// file: a synced temporary file in the same folder renamed over it, then the folder synced.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  std::string target = path;
  // A link (settings kept with other dotfiles) stays a link: the file it names is replaced.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  const std::string folder = target.substr(0, target.rfind('/'));
  if (!MakeFolders(folder)) return false;

  std::string temp = target + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The size a registry would report for the text: UTF-16 units with the terminating NUL.
std::size_t Utf16Bytes(const std::wstring& text) {
  std::size_t units = 1;
  for (wchar_t c : text) units += static_cast<unsigned long>(c) > 0xFFFF ? 2 : 1;
  return units * 2;
}

class FileSettingsStore final : public ISettingsStore {
 public:
  bool Open() override {
    m_path = SettingsFilePath();
    m_open = !m_path.empty();
    m_written = false;
    // Missing, unreadable, oversized or damaged: no values, and the next commit rewrites it.
    // One byte more than the store takes, so that an oversized file shows.
    std::optional<std::string> bytes =
        m_open ? posix::ReadRegularFile(m_path, kMaxSettingsFileBytes + 1) : std::nullopt;
    std::optional<SettingsFile> file = bytes ? SettingsFile::Parse(*bytes) : std::nullopt;
    m_file = file ? std::move(*file) : SettingsFile();
    return m_open;
  }

  std::optional<StoredValue> Read(const std::wstring& name, std::size_t maxBytes) override {
    const std::wstring* value = m_open ? m_file.Find(name) : nullptr;
    if (!value || Utf16Bytes(*value) > maxBytes) return std::nullopt;
    return StoredValue{*value, Utf16Bytes(*value)};
  }

  // The field width is the registry's matter; the file keeps the text itself.
  void Write(const std::wstring& name, const std::wstring& text, std::size_t) override {
    if (m_open && m_file.Set(name, text)) m_written = true;
  }

  void Close() override {
    if (m_open && m_written) {
      const std::string bytes = m_file.Serialize();
      // Never leave a file that the next start would refuse to read.
      if (bytes.size() <= kMaxSettingsFileBytes) ReplaceFile(m_path, bytes);
    }
    m_open = false;
    m_written = false;
    m_file = SettingsFile();
  }

 private:
  std::string m_path;
  SettingsFile m_file;
  bool m_open = false;
  bool m_written = false;
};

}  // namespace

std::unique_ptr<ISettingsStore> CreatePlatformSettingsStore() { return std::make_unique<FileSettingsStore>(); }

}  // namespace tolvarin
