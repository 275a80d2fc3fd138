// Local time, waits, the XDG documents folder and the site file on Linux.
#include "platform/System.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Utf8.h"

namespace tolvarin {
namespace {

class SystemClock final : public IClock {
 public:
  LocalTime Now() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
  void Sleep(unsigned milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

// The documents folder of the XDG user-dirs configuration, "$HOME/Documents" by default.
std::string XdgDocumentsFolder() {
  std::string home = HomeFolder();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dirsFile = (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(dirsFile);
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
    std::string folder = XdgDocumentsFolder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) folder = HomeFolder();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder = HomeFolder();
    return Utf8ToWide(folder);
  }

  wchar_t PathSeparator() override { return L'/'; }

  std::optional<std::string> ReadSiteFile(const std::wstring& name, std::size_t maxBytes) override {
    int fd = ::open(WideToUtf8(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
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

  std::wstring Decode8Bit(const std::string& bytes) override { return Utf8ToWide(bytes); }
};

}  // namespace

std::unique_ptr<IClock> CreateSystemClock() { return std::make_unique<SystemClock>(); }
std::unique_ptr<ISystem> CreatePlatformSystem() { return std::make_unique<PosixSystem>(); }

}  // namespace tolvarin
