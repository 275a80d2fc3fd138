// The output file on Windows: file handles with the share modes the download relies on.
#include <windows.h>

#include <algorithm>

#include "download/FileSystem.h"

namespace tolvarin {
namespace {

thread_local DWORD t_lastError = 0;

// Remembers GetLastError for LastErrorText; returns false for the caller to pass on.
bool Failed() {
  t_lastError = ::GetLastError();
  return false;
}

class Win32File final : public IOutputFile {
 public:
  explicit Win32File(HANDLE handle) : m_handle(handle) {}
  ~Win32File() override {
    if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
  }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  bool Write(const char* data, std::size_t size) override {
    if (m_handle == INVALID_HANDLE_VALUE) return Closed();
    while (size > 0) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(m_handle, data, chunk, &written, nullptr)) return Failed();
      if (written == 0) {  // no progress means no room
        ::SetLastError(ERROR_DISK_FULL);
        return Failed();
      }
      data += written;
      size -= written;
    }
    return true;
  }

  long long Read(char* data, std::size_t size) override {
    if (m_handle == INVALID_HANDLE_VALUE) {
      Closed();
      return -1;
    }
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(m_handle, data, chunk, &read, nullptr)) {
      Failed();
      return -1;
    }
    return read;
  }

  bool SeekToEnd() override {
    if (m_handle == INVALID_HANDLE_VALUE) return Closed();
    LARGE_INTEGER zero{};
    return ::SetFilePointerEx(m_handle, zero, nullptr, FILE_END) || Failed();
  }

  bool Sync() override {
    if (m_handle == INVALID_HANDLE_VALUE) return Closed();
    return ::FlushFileBuffers(m_handle) || Failed();
  }

  bool Close() override {
    if (m_handle == INVALID_HANDLE_VALUE) return Closed();
    HANDLE handle = m_handle;
    m_handle = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) || Failed();
  }

 private:
  static bool Closed() {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return Failed();
  }
  HANDLE m_handle;
};

std::unique_ptr<IOutputFile> OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return nullptr;
  }
  return std::make_unique<Win32File>(handle);
}

class Win32FileSystem final : public IFileSystem {
 public:
  bool Exists(const std::wstring& path) override {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Other readers are welcome, writers refused (a folder cannot be opened this way at all).
  std::unique_ptr<IOutputFile> OpenRead(const std::wstring& path) override {
    return OpenFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  }

  std::unique_ptr<IOutputFile> CreateWrite(const std::wstring& path) override {
    return OpenFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  }

  std::unique_ptr<IOutputFile> OpenReadWrite(const std::wstring& path, bool keepContent) override {
    return OpenFile(path, GENERIC_READ | GENERIC_WRITE, 0, keepContent ? OPEN_ALWAYS : CREATE_ALWAYS);
  }

  bool Remove(const std::wstring& path) override { return ::DeleteFileW(path.c_str()) || Failed(); }

  // One rename that replaces the target, written through to the disk before it returns; a target
  // held open by another program makes it fail with the target untouched.
  ReplaceResult ReplaceAtomically(const std::wstring& source, const std::wstring& target) override {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return ReplaceResult::Replaced;
    Failed();
    return ReplaceResult::Unchanged;
  }

  std::wstring LastErrorText() override {
    if (t_lastError == 0) return L"";
    wchar_t* text = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        t_lastError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result = length && text ? std::wstring(text, length) : L"Fehler " + std::to_wstring(t_lastError);
    if (text) ::LocalFree(text);
    // System texts end in a line break.
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
      result.pop_back();
    return result;
  }
};

}  // namespace

std::unique_ptr<IFileSystem> CreatePlatformFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace tolvarin
