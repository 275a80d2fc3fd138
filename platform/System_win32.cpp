// Local time, waits, the documents folder and the site file on Windows.
#include "platform/System.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "files/FileSystem.h"
#include "platform/SiteFile.h"

namespace tolvarin {
namespace {

class SystemClock final : public IClock {
 public:
  // The offset is the local time minus UTC, in FILETIME ticks of 100 ns, divided by 600,000,000
  // ticks per minute.
  LocalTime Now() override {
    SYSTEMTIME utc;
    ::GetSystemTime(&utc);
    SYSTEMTIME t;
    // The local time of the same moment, with the daylight-saving rule of that moment.
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &t)) {
      ::GetLocalTime(&t);
      // If the conversion fails, the plain local time serves for both, so the offset comes out as
      // 0 rather than mixing two readings.
      utc = t;
    }
    FILETIME local{}, universal{};
    ::SystemTimeToFileTime(&t, &local);
    ::SystemTimeToFileTime(&utc, &universal);
    auto ticks = [](const FILETIME& f) {
      return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    // For example, 13:00 local against 12:00 UTC gives 36,000,000,000 ticks, which divided by
    // 600,000,000 is +60.
    const long long offsetMinutes = (ticks(local) - ticks(universal)) / (60LL * 10000000LL);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, static_cast<int>(offsetMinutes)};
  }
  void Sleep(unsigned milliseconds) override { ::Sleep(milliseconds); }
};

class Win32System final : public ISystem {
 public:
  std::wstring DocumentsFolder() override {
    wchar_t path[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE makes the folder when it is missing. Any failure gives "c:" instead.
    HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path);
    if (FAILED(hr)) return L"c:";
    return path;
  }

  wchar_t PathSeparator() override { return L'\\'; }

  std::wstring WorkingFolder() override {
    // The first call, with no buffer, gives the size the path needs, including its NUL. The second
    // gives the length without the NUL.
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(size, path.data());
    // A length of at least size means the folder changed to a longer one between the two calls. In
    // that case the result is empty rather than a cut path.
    if (length == 0 || length >= size) return {};
    path.resize(length);
    return path;
  }

  std::optional<std::string> ReadSiteFile(const std::wstring& name, std::size_t maxBytes) override {
    return ReadSiteFileWith(*m_files, name, maxBytes);
  }

  SiteFileTrouble ExamineSiteFile(const std::wstring& name) override { return ExamineSiteFileWith(*m_files, name); }

  std::wstring Decode8Bit(const std::string& bytes) override {
    if (bytes.empty()) return {};
    // The first call only measures. A count of 0 means the bytes could not be converted, and an
    // empty text comes back.
    int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return text;
  }

  // Both the system's copy and the C runtime's, which the device library reads.
  void UnsetEnvironment(const char* name) override {
    ::SetEnvironmentVariableA(name, nullptr);
    ::_putenv((std::string(name) + "=").c_str());
  }

 private:
  // ReadSiteFile and ExamineSiteFile both go through this one file layer, so Windows and Linux
  // judge the site file alike.
  const std::unique_ptr<IFileSystem> m_files = CreatePlatformFileSystem();
};

}  // namespace

std::unique_ptr<IClock> CreateSystemClock() { return std::make_unique<SystemClock>(); }
std::unique_ptr<ISystem> CreatePlatformSystem() { return std::make_unique<Win32System>(); }

}  // namespace tolvarin
