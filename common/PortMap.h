// The machine's serial-port map: ordered entries, each a name and a data text of the form
// "COM<n>", marked when the port belongs to a Silicon Labs USB-to-UART bridge.
// Windows: HARDWARE\DEVICEMAP\SERIALCOMM (PortMap_win32.cpp). Linux: the COM<n> links of the
// ports folder, then the system's serial devices (PortMap_posix.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tolvarin {

struct PortMapEntry {
  std::wstring name;  // the map's value name (Windows) or device path (Linux)
  std::wstring data;  // "COM<n>"
  bool silabs = false;
};

struct PortMapReading {
  bool opened = false;        // false: the map could not be opened; the table keeps its contents
  unsigned long error = 0;    // final code of the enumeration, 0 for a clean end
  std::vector<PortMapEntry> entries;  // in enumeration order
};

class IPortMap {
 public:
  virtual ~IPortMap() = default;
  virtual PortMapReading Read() = 0;
  // The group that owns the device an entry names, when its members may read and write it
  // (Linux: the device file's group, usually "dialout"); empty where the platform has no such
  // thing (Windows), where membership would not help (no access for the group, or the
  // superuser's group) or the device cannot be asked.
  virtual std::wstring OwningGroup(const std::wstring& /*name*/) { return {}; }
};

std::unique_ptr<IPortMap> CreatePlatformPortMap();

}  // namespace tolvarin
