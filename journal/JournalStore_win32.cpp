// The journal on Windows: in %LOCALAPPDATA%\Quenbrook\Tolvarin; the digest by BCrypt's SHA-256.
// The digest opens its file itself: it reads a target that another program may still hold open
// for writing, which the file layer's reading (refusing writers) would not allow.
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "journal/JournalStore.h"

namespace tolvarin {
namespace {

class Win32JournalStore final : public FileJournalStore {
 public:
  using FileJournalStore::FileJournalStore;

  // Only a file on a disk is read, never a device or a pipe.
  std::optional<FileDigest> Digest(const std::wstring& path) override {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
      ::CloseHandle(file);
      return std::nullopt;
    }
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
};

}  // namespace

std::unique_ptr<IJournalStore> CreatePlatformJournalStore(const std::wstring& folder, int lockWaitMs) {
  std::wstring place = folder;
  if (place.empty()) {
    wchar_t local[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, local)))
      place = std::wstring(local) + L"\\Quenbrook\\Tolvarin";
  }
  return std::make_unique<Win32JournalStore>(place, L'\\', lockWaitMs, CreatePlatformFileSystem());
}

}  // namespace tolvarin
