// The per-user settings store: named text values, read and written like registry values.
// Windows: HKCU\Software\Quenbrook\Tolvarin (SettingsStore_win32.cpp). Linux: a text file
// ${XDG_CONFIG_HOME:-~/.config}/Quenbrook/Tolvarin.conf (SettingsStore_posix.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tolvarin {

struct StoredValue {
  std::wstring text;       // up to the first NUL unit or the end of the data
  std::size_t dataBytes;   // size of the stored data in bytes, as UTF-16 with its NUL
};

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // Creates or opens the store. False: nothing can be read or written.
  virtual bool Open() = 0;
  // nullopt when the value cannot be read: missing, refused, damaged, or larger than maxBytes
  // (counted as UTF-16 with its NUL, as a registry read buffer of that size would hold it).
  virtual std::optional<StoredValue> Read(const std::wstring& name, std::size_t maxBytes) = 0;
  // Writes text as a string value. fieldBytes > 0 asks for a fixed field of that many bytes,
  // NUL-padded; 0 writes the text and its terminating NUL. Failures are ignored by callers.
  virtual void Write(const std::wstring& name, const std::wstring& text, std::size_t fieldBytes) = 0;
  // Closes the store; a file-backed store commits its writes here.
  virtual void Close() = 0;
  // The store's file, so that nothing else is written into it; empty when it has none.
  virtual std::wstring Path() { return {}; }
};

std::unique_ptr<ISettingsStore> CreatePlatformSettingsStore();

}  // namespace tolvarin
