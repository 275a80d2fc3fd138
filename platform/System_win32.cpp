// Local time, waits, the documents folder and the site file on Windows.
#include "platform/System.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "common/SystemError_win32.h"

namespace tolvarin {
namespace {

class SystemClock final : public IClock {
 public:
  LocalTime Now() override {
    SYSTEMTIME utc;
    ::GetSystemTime(&utc);
    SYSTEMTIME t;
    // The local time of the same moment, with the daylight-saving rule of that moment.
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &t)) {
      ::GetLocalTime(&t);
      utc = t;
    }
    FILETIME local{}, universal{};
    ::SystemTimeToFileTime(&t, &local);
    ::SystemTimeToFileTime(&utc, &universal);
    auto ticks = [](const FILETIME& f) {
      return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    const long long offsetMinutes = (ticks(local) - ticks(universal)) / (60LL * 10000000LL);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, static_cast<int>(offsetMinutes)};
  }
  void Sleep(unsigned milliseconds) override { ::Sleep(milliseconds); }
};

class Win32System final : public ISystem {
 public:
  std::wstring DocumentsFolder() override {
    wchar_t path[MAX_PATH] = {};
    HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path);
    if (FAILED(hr)) return L"c:";
    return path;
  }

  wchar_t PathSeparator() override { return L'\\'; }

  std::wstring WorkingFolder() override {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(size, path.data());
    if (length == 0 || length >= size) return {};
    path.resize(length);
    return path;
  }

  std::optional<std::string> ReadSiteFile(const std::wstring& name, std::size_t maxBytes) override {
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    // A device or a pipe under the name is no site file.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
      ::CloseHandle(file);
      return std::nullopt;
    }
    std::string bytes(maxBytes, '\0');
    DWORD got = 0;
    BOOL ok = ::ReadFile(file, bytes.data(), static_cast<DWORD>(maxBytes), &got, nullptr);
    ::CloseHandle(file);
    if (!ok) return std::nullopt;
    bytes.resize(got);
    return bytes;
  }

  SiteFileTrouble ExamineSiteFile(const std::wstring& name) override {
    SiteFileTrouble trouble;
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // Only a name that is not there at all means no site file.
      const DWORD error = ::GetLastError();
      trouble.present = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
      if (trouble.present) trouble.reason = SystemErrorText(error);
      return trouble;
    }
    trouble.present = true;
    trouble.regular = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!trouble.regular) return trouble;
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      trouble.reason = SystemErrorText(::GetLastError());
      return trouble;
    }
    // A device or a pipe under the name; or a file readable by now, whose words are unknown.
    trouble.regular = ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    return trouble;
  }

  std::wstring Decode8Bit(const std::string& bytes) override {
    if (bytes.empty()) return {};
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
};

}  // namespace

std::unique_ptr<IClock> CreateSystemClock() { return std::make_unique<SystemClock>(); }
std::unique_ptr<ISystem> CreatePlatformSystem() { return std::make_unique<Win32System>(); }

}  // namespace tolvarin
