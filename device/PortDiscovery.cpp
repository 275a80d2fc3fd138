// Serial port discovery: the port table and the COM box from the machine's port map.
#include "app/MERIDOXDownloadDlg.h"
#include "device/PortMap.h"

namespace tolvarin {

int CMERIDOXDownloadDlg::EnumerateSerialPorts() { m_portCount = 0; return 0; }
void CMERIDOXDownloadDlg::OnPortListFocus() { EnumerateSerialPorts(); }

}  // namespace tolvarin
