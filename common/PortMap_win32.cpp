// The serial-port map of Windows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, each a
// driver's device name with the data "COM<n>".
#include "common/PortMap.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <vector>

namespace tolvarin {
namespace {

constexpr wchar_t kMapPath[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The dialog's port table holds 256 ports; entries beyond it are not read.
constexpr std::size_t kMaxEntries = 256;
constexpr DWORD kStartChars = 64;
constexpr DWORD kStartBytes = 64;
// A value whose size keeps changing while it is read could otherwise be retried for ever.
constexpr int kMaxGrowths = 32;

class RegistryPortMap final : public IPortMap {
 public:
  PortMapReading Read() override {
    PortMapReading reading;
    HKEY key = nullptr;
    LONG result = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMapPath, 0, KEY_READ, &key);
    if (result != ERROR_SUCCESS) {
      // A machine without serial ports has no map at all: that is no error.
      reading.error = result == ERROR_FILE_NOT_FOUND ? 0 : static_cast<unsigned long>(result);
      return reading;
    }
    reading.opened = true;
    try {
      reading.error = Enumerate(key, reading.entries);
    } catch (const std::bad_alloc&) {
      reading.error = ERROR_NOT_ENOUGH_MEMORY;
    }
    ::RegCloseKey(key);
    return reading;
  }

 private:
  // Reads the values in enumeration order; returns 0 at the clean end, else the code that
  // stopped it.
  static unsigned long Enumerate(HKEY key, std::vector<PortMapEntry>& entries) {
    for (DWORD index = 0; entries.size() < kMaxEntries; ++index) {
      // Every index starts again with the small buffers.
      std::vector<wchar_t> name(kStartChars);
      std::vector<BYTE> data(kStartBytes);
      DWORD nameChars = 0;
      DWORD dataBytes = 0;
      LONG result = ERROR_MORE_DATA;
      for (int growths = 0; result == ERROR_MORE_DATA; ++growths) {
        nameChars = static_cast<DWORD>(name.size());
        dataBytes = static_cast<DWORD>(data.size());
        result = ::RegEnumValueW(key, index, name.data(), &nameChars, nullptr, nullptr, data.data(), &dataBytes);
        if (result != ERROR_MORE_DATA) break;
        if (growths == kMaxGrowths) return ERROR_MORE_DATA;
        // The name may not fit either: its buffer grows from what the call left in its count;
        // the data buffer takes the size the call asked for. Then the same index again. Neither
        // shrinks, in case a call leaves a count it did not fill in.
        name.assign(std::max<std::size_t>(static_cast<std::size_t>(nameChars) * 2 + 4, name.size()), L'\0');
        data.assign(std::max<std::size_t>(dataBytes, data.size()), 0);
      }
      if (result != ERROR_SUCCESS) return result == ERROR_NO_MORE_ITEMS ? 0 : static_cast<unsigned long>(result);

      PortMapEntry entry;
      entry.name.assign(name.data(), nameChars < name.size() ? nameChars : name.size());
      // The data as UTF-16 text up to its first NUL; an odd last byte is no unit.
      const auto* units = reinterpret_cast<const wchar_t*>(data.data());
      std::size_t unitCount = dataBytes / sizeof(wchar_t);
      std::size_t length = 0;
      while (length < unitCount && units[length] != L'\0') ++length;
      entry.data.assign(units, length);
      entry.silabs = entry.name.find(L"Silabser") != std::wstring::npos;
      entries.push_back(std::move(entry));
    }
    return 0;
  }
};

}  // namespace

std::unique_ptr<IPortMap> CreatePlatformPortMap() { return std::make_unique<RegistryPortMap>(); }

}  // namespace tolvarin
