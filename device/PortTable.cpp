#include "device/PortTable.h"

#include <algorithm>
#include <iterator>

#include "common/PortMap.h"
#include "common/Text.h"

namespace tolvarin {

bool PortTable::Refresh(IPortMap& map, std::vector<std::wstring>& items) {
  m_count = 0;
  items.clear();
  PortMapReading reading = map.Read();
  if (!reading.opened) return false;

  std::fill(std::begin(m_ports), std::end(m_ports), 0);
  for (const PortMapEntry& entry : reading.entries) {
    if (m_count == kCapacity) break;  // a longer map is cut at the table's end
    // Data too short for "COM" and a number names no port; skipping it keeps the box and the
    // table aligned.
    if (entry.data.size() < 3) continue;
    std::wstring numberText = entry.data.substr(3);
    int port = ParseNumber(numberText);
    // Never cleared here: an adapter unplugged since keeps its number until another one shows.
    if (entry.silabs) m_silabsPort = port;
    // Appended, never sorted: item i must stay entry i of the table.
    items.push_back(std::move(numberText));
    m_ports[m_count++] = port;
  }
  return true;
}

bool PortTable::Contains(int port) const {
  return std::find(m_ports, m_ports + m_count, port) != m_ports + m_count;
}

}  // namespace tolvarin
