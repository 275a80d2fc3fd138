// Local time, waits, the XDG documents folder and the site file on Linux.
#include "platform/System.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Folders_posix.h"
#include "common/Utf8.h"
#include "files/FileSystem.h"
#include "platform/SiteFile.h"

namespace tolvarin {
namespace {

class SystemClock final : public IClock {
 public:
  LocalTime Now() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>(tm.tm_gmtoff / 60)};
  }
  void Sleep(unsigned milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

// The documents folder of the XDG user-dirs configuration, "$HOME/Documents" by default.
std::string XdgDocumentsFolder(const std::string& home) {
  const std::string config = posix::ConfigFolder();
  // Only a regular file is read: a FIFO in its place would hold up the start.
  std::istringstream in(config.empty() ? std::string() : posix::ReadRegularFile(config + "/user-dirs.dirs", 65536).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 6, "$HOME/") == 0) value = home + value.substr(5);
    else if (value == "$HOME") value = home;
    if (!value.empty() && value[0] == '/') return value;
  }
  return home + "/Documents";
}

class PosixSystem final : public ISystem {
 public:
  std::wstring DocumentsFolder() override {
    std::string home = posix::HomeFolder();
    if (home.empty()) home = "/";
    std::string folder = XdgDocumentsFolder(home);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) folder = home;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder = home;
    return Utf8ToWide(folder);
  }

  wchar_t PathSeparator() override { return L'/'; }

  std::wstring WorkingFolder() override {
    std::vector<char> path(4096);
    while (::getcwd(path.data(), path.size()) == nullptr) {
      if (errno != ERANGE || path.size() >= (1u << 20)) return {};
      path.resize(path.size() * 2);
    }
    return Utf8ToWide(path.data());
  }

  std::optional<std::string> ReadSiteFile(const std::wstring& name, std::size_t maxBytes) override {
    return ReadSiteFileWith(*m_files, name, maxBytes);
  }

  SiteFileTrouble ExamineSiteFile(const std::wstring& name) override { return ExamineSiteFileWith(*m_files, name); }

  // A site file written on a Windows machine in its ANSI code page is no UTF-8: read as UTF-8 only,
  // its accented names would turn into U+FFFD and name another file.
  std::wstring Decode8Bit(const std::string& bytes) override { return Utf8OrWindows1252ToWide(bytes); }

  void UnsetEnvironment(const char* name) override { ::unsetenv(name); }

 private:
  const std::unique_ptr<IFileSystem> m_files = CreatePlatformFileSystem();
};

}  // namespace

std::unique_ptr<IClock> CreateSystemClock() { return std::make_unique<SystemClock>(); }
std::unique_ptr<ISystem> CreatePlatformSystem() { return std::make_unique<PosixSystem>(); }

}  // namespace tolvarin
