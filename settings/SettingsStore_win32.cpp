// The per-user settings in the registry: HKCU\Software\Quenbrook\Tolvarin, REG_SZ values.
#include "settings/SettingsStore.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace tolvarin {
namespace {

constexpr wchar_t kKeyPath[] = L"Software\\Quenbrook\\Tolvarin";

class RegistrySettingsStore final : public ISettingsStore {
 public:
  ~RegistrySettingsStore() override { Close(); }

  bool Open() override {
    Close();
    HKEY key = nullptr;
    LONG result = ::RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) return false;
    m_key = key;
    return true;
  }

  std::optional<StoredValue> Read(const std::wstring& name, std::size_t maxBytes) override {
    if (!m_key || maxBytes == 0 || maxBytes > MAXDWORD) return std::nullopt;
    // Cleared before every fetch, so a value stored without its NUL still ends in one.
    // One unit more than the data can fill keeps a full buffer's text terminated.
    std::vector<wchar_t> buffer(maxBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(maxBytes);
    // The type is not asked for: whatever was stored is read as UTF-16 text. A value larger than
    // the buffer fails with ERROR_MORE_DATA and counts as unreadable.
    LONG result = ::RegQueryValueExW(m_key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (result != ERROR_SUCCESS || size > maxBytes) return std::nullopt;
    // An odd last byte still forms a unit with the zero byte after it.
    std::size_t units = (static_cast<std::size_t>(size) + 1) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < units && buffer[length] != L'\0') ++length;
    return StoredValue{std::wstring(buffer.data(), length), static_cast<std::size_t>(size)};
  }

  void Write(const std::wstring& name, const std::wstring& text, std::size_t fieldBytes) override {
    if (!m_key) return;
    std::size_t textBytes = (text.size() + 1) * sizeof(wchar_t);
    // A text that does not fit the fixed field (a port number of six or more characters) is
    // written whole with its NUL rather than cut.
    std::size_t dataBytes = fieldBytes > 0 && textBytes <= fieldBytes ? fieldBytes : textBytes;
    if (dataBytes > MAXDWORD) return;
    std::vector<BYTE> data(dataBytes, 0);
    std::memcpy(data.data(), text.c_str(), text.size() * sizeof(wchar_t));
    ::RegSetValueExW(m_key, name.c_str(), 0, REG_SZ, data.data(), static_cast<DWORD>(dataBytes));
  }

  void Close() override {
    if (m_key) ::RegCloseKey(m_key);
    m_key = nullptr;
  }

 private:
  HKEY m_key = nullptr;
};

}  // namespace

std::unique_ptr<ISettingsStore> CreatePlatformSettingsStore() { return std::make_unique<RegistrySettingsStore>(); }

}  // namespace tolvarin
