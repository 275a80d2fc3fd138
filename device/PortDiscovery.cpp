// Serial port discovery: the port table and the COM box from the machine's port map.
#include <algorithm>
#include <iterator>

#include "app/MERIDOXDownloadDlg.h"
#include "common/Text.h"
#include "common/PortMap.h"

namespace tolvarin {

int CMERIDOXDownloadDlg::EnumerateSerialPorts() {
  m_portCount = 0;

  // A map that cannot be opened (none at all, or refused) leaves the previous list standing.
  PortMapReading reading = m_portMap.Read();
  if (!reading.opened) return 0;

  std::fill(std::begin(m_ports), std::end(m_ports), 0);
  // Item by item from the front; stop should the box refuse to shrink, rather than spin.
  for (int items = m_window.ComboCount(IDC_COMPORT); items > 0;) {
    m_window.ComboDeleteItem(IDC_COMPORT, 0);
    int left = m_window.ComboCount(IDC_COMPORT);
    if (left >= items) break;
    items = left;
  }

  const int capacity = static_cast<int>(std::size(m_ports));
  int count = 0;
  for (const PortMapEntry& entry : reading.entries) {
    if (count == capacity) break;  // a longer map is cut at the table's end
    // Data too short for "COM" and a number names no port; skipping it keeps the box and the
    // table aligned.
    if (entry.data.size() < 3) continue;
    std::wstring numberText = entry.data.substr(3);
    int port = ParseNumber(numberText);
    // Never cleared here: an adapter unplugged since keeps its number until another one shows.
    if (entry.silabs) m_silabsPort = port;
    // Appended, never sorted: item i must stay entry i of the table.
    m_window.ComboAppendItem(IDC_COMPORT, numberText);
    m_ports[count++] = port;
  }
  m_portCount = count;
  return count;
}

void CMERIDOXDownloadDlg::OnPortListFocus() { EnumerateSerialPorts(); }

}  // namespace tolvarin
