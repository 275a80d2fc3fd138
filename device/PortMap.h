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
};

std::unique_ptr<IPortMap> CreatePlatformPortMap();

}  // namespace tolvarin
