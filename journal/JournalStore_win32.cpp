// The journal's file on Windows: opened for appending without sharing its writing (another
// Tolvarin waits a moment for its turn), turned into downloads.log.1 by MoveFileExW; the digest
// by BCrypt's SHA-256.
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "common/SystemError_win32.h"
#include "journal/DownloadJournal.h"

namespace tolvarin {
namespace {

constexpr int kOpenTries = 50;
constexpr DWORD kOpenPauseMs = 10;

HANDLE OpenHeld(const std::wstring& path, DWORD& lastError) {
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    lastError = ::GetLastError();
    if (lastError != ERROR_SHARING_VIOLATION) break;
    ::Sleep(kOpenPauseMs);
  }
  return INVALID_HANDLE_VALUE;
}

class Win32JournalFile final : public IJournalFile {
 public:
  Win32JournalFile(std::wstring path, HANDLE file, DWORD& lastError)
      : m_path(std::move(path)), m_file(file), m_lastError(lastError) {}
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
    m_file = OpenHeld(m_path, m_lastError);
    return m_file != INVALID_HANDLE_VALUE;
  }

  bool Append(const std::string& bytes) override {
    DWORD written = 0;
    if (!::WriteFile(m_file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
      return Fail(false);
    return true;
  }

 private:
  template <class T>
  T Fail(T result) {
    m_lastError = ::GetLastError();
    return result;
  }

  std::wstring m_path;
  HANDLE m_file;
  DWORD& m_lastError;
};

class Win32JournalStore final : public IJournalStore {
 public:
  explicit Win32JournalStore(std::wstring folder) : m_folder(std::move(folder)) {}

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
    HANDLE file = OpenHeld(Path(), m_lastError);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32JournalFile>(Path(), file, m_lastError);
  }

  std::optional<FileDigest> Digest(const std::wstring& path) override {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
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
  DWORD m_lastError = 0;
};

}  // namespace

std::unique_ptr<IJournalStore> CreatePlatformJournalStore(const std::wstring& folder) {
  std::wstring place = folder;
  if (place.empty()) {
    wchar_t local[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, local)))
      place = std::wstring(local) + L"\\Quenbrook\\Tolvarin";
  }
  return std::make_unique<Win32JournalStore>(place);
}

}  // namespace tolvarin
