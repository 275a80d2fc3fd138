// The journal on Windows: in %LOCALAPPDATA%\Quenbrook\Tolvarin; the digest by BCrypt's SHA-256.
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <string>

#include "journal/JournalStore.h"

namespace tolvarin {
namespace {

class BCryptSha256 final : public ISha256 {
 public:
  // A failed provider or hash leaves its handle null, which Ready reports and CreatePlatformSha256
  // turns into a null result.
  BCryptSha256() {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&m_algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      m_algorithm = nullptr;
    } else if (!BCRYPT_SUCCESS(::BCryptCreateHash(m_algorithm, &m_hash, nullptr, 0, nullptr, 0, 0))) {
      m_hash = nullptr;
    }
  }
  // The hash is destroyed before the provider it was created from.
  ~BCryptSha256() override {
    if (m_hash) ::BCryptDestroyHash(m_hash);
    if (m_algorithm) ::BCryptCloseAlgorithmProvider(m_algorithm, 0);
  }
  // Copying is deleted so that two objects never release the same handles.
  BCryptSha256(const BCryptSha256&) = delete;
  BCryptSha256& operator=(const BCryptSha256&) = delete;

  bool Ready() const { return m_hash != nullptr; }

  bool Add(const char* data, std::size_t size) override {
    // The API takes a non-const pointer, hence the const_cast; Digest feeds it chunks of at most
    // 65536 bytes, well within ULONG.
    return BCRYPT_SUCCESS(::BCryptHashData(m_hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)),
                                           static_cast<ULONG>(size), 0));
  }

  // Finishing closes the hash, so Hex comes once, after every Add; the 32 bytes are SHA-256's
  // digest size.
  std::optional<std::string> Hex() override {
    unsigned char value[32];
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(m_hash, value, sizeof value, 0))) return std::nullopt;
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : value) {
      // High nibble first, so the byte 0x3c gives "3c".
      hex += kHex[byte >> 4];
      hex += kHex[byte & 0xF];
    }
    return hex;
  }

 private:
  BCRYPT_ALG_HANDLE m_algorithm = nullptr;
  BCRYPT_HASH_HANDLE m_hash = nullptr;
};

}  // namespace

std::unique_ptr<ISha256> CreatePlatformSha256() {
  auto hash = std::make_unique<BCryptSha256>();
  return hash->Ready() ? std::move(hash) : nullptr;
}

std::unique_ptr<IJournalStore> CreatePlatformJournalStore(const std::wstring& folder, int lockWaitMs) {
  std::wstring place = folder;
  if (place.empty()) {
    wchar_t local[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE has the system create the folder when missing; on failure place stays
    // empty.
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, local)))
      place = std::wstring(local) + L"\\Quenbrook\\Tolvarin";
  }
  return std::make_unique<FileJournalStore>(place, L'\\', lockWaitMs, CreatePlatformFileSystem());
}

}  // namespace tolvarin
