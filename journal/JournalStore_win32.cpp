// The journal's file on Windows: opened without sharing its writing (another Tolvarin waits its
// turn, a few seconds at most), appended at its end, turned into downloads.log.1 by MoveFileExW;
// the digest by BCrypt's SHA-256. Only a file on a disk is written or read, never a device or a
// pipe.
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "common/SystemError_win32.h"
#include "journal/DownloadJournal.h"

namespace tolvarin {
namespace {

constexpr DWORD kOpenPauseMs = 10;

// A handle of a file on a disk is kept; one of a device or a pipe is closed.
bool OnDisk(HANDLE file, DWORD& lastError) {
  if (::GetFileType(file) == FILE_TYPE_DISK) return true;
  ::CloseHandle(file);
  lastError = ERROR_INVALID_FUNCTION;
  return false;
}

// Reading and writing (a line cut short is taken back by setting the end of the file), shared
// with readers only, waiting up to lockWaitMs for another writer.
HANDLE OpenHeld(const std::wstring& path, int lockWaitMs, DWORD& lastError) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(lockWaitMs);
  for (;;) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return OnDisk(file, lastError) ? file : INVALID_HANDLE_VALUE;
    lastError = ::GetLastError();
    if (lastError != ERROR_SHARING_VIOLATION || ::GetTickCount64() >= deadline) break;
    ::Sleep(kOpenPauseMs);
  }
  return INVALID_HANDLE_VALUE;
}

bool MoveTo(HANDLE file, long long offset, DWORD how) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return ::SetFilePointerEx(file, to, nullptr, how) != 0;
}

class Win32JournalFile final : public IJournalFile {
 public:
  Win32JournalFile(std::wstring path, HANDLE file, int lockWaitMs, DWORD& lastError)
      : m_path(std::move(path)), m_file(file), m_lockWaitMs(lockWaitMs), m_lastError(lastError) {}
  ~Win32JournalFile() override {
    if (m_file != INVALID_HANDLE_VALUE) ::CloseHandle(m_file);
  }

  long long Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(m_file, &size)) return Fail(-1LL);
    return size.QuadPart;
  }

  bool Rotate() override {
    // An open file cannot be moved: it is let go for the move and held again after it.
    ::CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (!::MoveFileExW(m_path.c_str(), (m_path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING)) return Fail(false);
    m_file = OpenHeld(m_path, m_lockWaitMs, m_lastError);
    return m_file != INVALID_HANDLE_VALUE;
  }

  int LastByte() override {
    const long long size = Size();
    if (size <= 0) return -1;
    unsigned char last = 0;
    DWORD read = 0;
    if (!MoveTo(m_file, size - 1, FILE_BEGIN) || !::ReadFile(m_file, &last, 1, &read, nullptr) || read != 1)
      return Fail(-1);
    return last;
  }

  bool Append(const std::string& bytes) override {
    const long long before = Size();
    if (before < 0 || !MoveTo(m_file, 0, FILE_END)) return Fail(false);
    DWORD written = 0;
    if (!::WriteFile(m_file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
      if (written == bytes.size()) ::SetLastError(ERROR_DISK_FULL);
      const DWORD error = ::GetLastError();
      // A line cut short would glue the next one onto its rest: it is taken back whole.
      if (MoveTo(m_file, before, FILE_BEGIN)) ::SetEndOfFile(m_file);
      ::SetLastError(error);
      return Fail(false);
    }
    // The line is what tells about a download whose device memory may be gone: to disk now.
    return ::FlushFileBuffers(m_file) || Fail(false);
  }

 private:
  template <class T>
  T Fail(T result) {
    m_lastError = ::GetLastError();
    return result;
  }

  std::wstring m_path;
  HANDLE m_file;
  int m_lockWaitMs;
  DWORD& m_lastError;
};

class Win32JournalStore final : public IJournalStore {
 public:
  Win32JournalStore(std::wstring folder, int lockWaitMs) : m_folder(std::move(folder)), m_lockWaitMs(lockWaitMs) {}

  std::unique_ptr<IJournalFile> Open() override {
    if (m_folder.empty()) {
      m_lastError = ERROR_PATH_NOT_FOUND;
      return nullptr;
    }
    const int made = ::SHCreateDirectoryExW(nullptr, m_folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
      m_lastError = static_cast<DWORD>(made);
      return nullptr;
    }
    HANDLE file = OpenHeld(Path(), m_lockWaitMs, m_lastError);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32JournalFile>(Path(), file, m_lockWaitMs, m_lastError);
  }

  std::optional<FileDigest> Digest(const std::wstring& path) override {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE || !OnDisk(file, m_lastError)) return std::nullopt;
    std::optional<FileDigest> digest;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
      std::vector<unsigned char> buffer(65536);
      unsigned long long size = 0;
      bool ok = true;
      for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
          ok = false;
          break;
        }
        if (got == 0) break;
        size += got;
        if (!BCRYPT_SUCCESS(::BCryptHashData(hash, buffer.data(), got, 0))) {
          ok = false;
          break;
        }
      }
      unsigned char value[32];
      if (ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, value, sizeof value, 0))) {
        static const char kHex[] = "0123456789abcdef";
        FileDigest result;
        result.size = size;
        for (unsigned char byte : value) {
          result.sha256 += kHex[byte >> 4];
          result.sha256 += kHex[byte & 0xF];
        }
        digest = result;
      }
    }
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    ::CloseHandle(file);
    return digest;
  }

  std::wstring Path() override { return m_folder + L"\\downloads.log"; }

  std::wstring LastErrorText() override {
    std::wstring text = SystemErrorText(m_lastError);
    return text.empty() ? L"error " + std::to_wstring(m_lastError) : text;
  }

 private:
  std::wstring m_folder;
  int m_lockWaitMs;
  DWORD m_lastError = 0;
};

}  // namespace

std::unique_ptr<IJournalStore> CreatePlatformJournalStore(const std::wstring& folder, int lockWaitMs) {
  std::wstring place = folder;
  if (place.empty()) {
    wchar_t local[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, local)))
      place = std::wstring(local) + L"\\Quenbrook\\Tolvarin";
  }
  return std::make_unique<Win32JournalStore>(place, lockWaitMs);
}

}  // namespace tolvarin
