// The serial ports that discovery found: the port table, in the port map's order, and the port
// of the Silicon Labs adapter. Item i of the COM box stands for entry i of the table.
#pragma once

#include <string>
#include <vector>

namespace tolvarin {

class IPortMap;

class PortTable {
 public:
  static constexpr int kCapacity = 256;

  // Reads the port map anew. The count drops to 0 first; a map that cannot be opened (none at
  // all, or refused) leaves the entries and the box as they were and gives false. Otherwise the
  // table holds, in map order, the port of each entry that names one (at most kCapacity), the
  // entries after them are 0, and items receives the text the COM box lists for each.
  bool Refresh(IPortMap& map, std::vector<std::wstring>& items);

  int Count() const { return m_count; }
  // Entry i, 0 <= i < kCapacity (0 past the count).
  int At(int i) const { return m_ports[i]; }
  bool Contains(int port) const;
  // 0 when discovery has not seen the adapter.
  int SilabsPort() const { return m_silabsPort; }
  void ForgetSilabsPort() { m_silabsPort = 0; }

 private:
  int m_silabsPort = 0;
  int m_ports[kCapacity] = {};
  int m_count = 0;
};

}  // namespace tolvarin
