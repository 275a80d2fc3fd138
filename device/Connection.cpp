// Connecting, searching, disconnecting and the two timers.
#include "device/Connection.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/PortMap.h"
#include "device/PortTable.h"
#include "meridox/Codes.h"
#include "platform/System.h"
#include "res/resource.h"
#include "ui/Window.h"

namespace tolvarin {

namespace {

constexpr int kBaudRate = 38400;
constexpr unsigned kProbeWaitMs = 500;
constexpr int kSinglePortRounds = 6;  // a named port, the Silicon Labs and the preferred port
constexpr int kTablePortRounds = 4;   // each port of the table scan: the table may be long
constexpr unsigned kTimerPeriodMs = 2000;

constexpr const wchar_t* kSearching = L" Suche MERIDOX an COM-Port %i";

void EnableControls(IWindow& window, std::initializer_list<int> ids, bool enable) {
  for (int id : ids) window.EnableControl(id, enable);
}

// The port map's entry of COM<port>, the one the library opens; null when it has none.
const PortMapEntry* EntryOf(const PortMapReading& map, int port) {
  const std::wstring data = L"COM" + std::to_wstring(port);
  for (const PortMapEntry& entry : map.entries) {
    if (entry.data == data) return &entry;
  }
  return nullptr;
}

// What the user is told about the ports that could not be opened (the user may not open them, or
// another program holds them), and what to do about it.
std::wstring UnopenedPortsText(IPortMap& portMap, const std::vector<int>& denied, const std::vector<int>& inUse) {
  const PortMapReading map = portMap.Read();
  // "COM-Port 7 (/dev/ttyUSB0)": the number and, when the port map knows it, the device.
  auto name = [&map](int port) {
    std::wstring text = L"COM-Port " + std::to_wstring(port);
    const PortMapEntry* entry = EntryOf(map, port);
    return entry && !entry->name.empty() ? text + L" (" + entry->name + L")" : text;
  };
  std::wstring text;
  if (!denied.empty()) {
    std::vector<std::wstring> groups;
    text += L"Keine Berechtigung zum \u00d6ffnen von:\n";
    for (int port : denied) {
      text += L"    " + name(port);
      const PortMapEntry* entry = EntryOf(map, port);
      const std::wstring group = entry ? portMap.OwningGroup(entry->name) : std::wstring();
      if (!group.empty()) {
        text += L", Gruppe \"" + group + L"\"";
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
      }
      text += L"\n";
    }
    if (groups.empty()) {
      // No group whose members may use the device: only whoever runs the machine can help.
      text += L"Bitten Sie den Verwalter dieses Rechners, Ihnen Lese- und Schreibzugriff auf das Ger\u00e4t zu "
              L"geben, und melden Sie sich danach ab und wieder an.";
    } else {
      std::wstring quoted, plain;  // "dialout", "uucp" and dialout,uucp
      for (const std::wstring& group : groups) {
        quoted += (quoted.empty() ? L"\"" : L", \"") + group + L"\"";
        plain += (plain.empty() ? L"" : L",") + group;
      }
      // The command on a line of its own: the box wraps its text at blanks, and a command broken
      // in two is hard to read and to copy.
      text += std::wstring(L"Nehmen Sie Ihr Benutzerkonto in die ") + (groups.size() == 1 ? L"Gruppe " : L"Gruppen ") +
              quoted + L" auf:\n    sudo usermod -aG " + plain + L" $USER\nund melden Sie sich danach ab und wieder an.";
    }
  }
  if (!inUse.empty()) {
    if (!text.empty()) text += L"\n\n";
    text += L"Von einem anderen Programm belegt:\n";
    for (int port : inUse) text += L"    " + name(port) + L"\n";
    text += L"Beenden Sie das andere Programm (oder trennen Sie dort die Verbindung) und versuchen Sie es dann "
            L"erneut.";
  }
  return text;
}


}  // namespace

// The ports of one connect attempt or search that could not be opened for a reason the user
// can mend: when no device answers, the status line alone would blame the device.
struct Connection::UnopenedPorts {
  std::vector<int> denied;  // this user may not open the port's device
  std::vector<int> inUse;   // another program holds the port

  void Note(int port, int initResult) {
    std::vector<int>* list = initResult == meridox::kErrDenied  ? &denied
                             : initResult == meridox::kErrInUse ? &inUse
                                                                : nullptr;
    // A search may try a port more than once: it is named once.
    if (list && std::find(list->begin(), list->end(), port) == list->end()) list->push_back(port);
  }
};

Connection::Connection(IConnectionHost& host, IWindow& window, IDeviceLibrary& library, IClock& clock,
                       IPortMap& portMap, PortTable& ports)
    : m_host(host), m_window(window), m_device(library), m_clock(clock), m_portMap(portMap), m_ports(ports) {}

void Connection::Reset() {
  std::memset(m_deviceName, 0, sizeof m_deviceName);
  std::memcpy(m_deviceName, "Any", 3);
  m_connectedPort = 0;
}

// Opens the library on a port (the caller has closed it before) and waits for the device:
// up to `rounds` probes, each after 500 ms. A refused open fails at once, without waiting, and
// is noted in unopened when that is given. giveWay() ends the waiting early (false).
template <class GiveWay>
bool Connection::OpenAndProbe(int port, int rounds, UnopenedPorts* unopened, GiveWay giveWay) {
  const int opened = m_device.Init(port, kBaudRate, "");
  if (opened != meridox::kOk) {
    if (unopened) unopened->Note(port, opened);
    return false;
  }
  // Port 0 means "not connected": a device on a number of 0 or below could never be held
  // (nor reached again by a resume), so such a port counts as empty.
  if (port <= 0) return false;
  for (int round = 0; round < rounds; ++round) {
    m_clock.Sleep(kProbeWaitMs);
    if (giveWay()) return false;
    if (m_device.IsConnected(m_deviceName) == meridox::kOk) return true;
  }
  return false;
}

// The start of a connect attempt or search: the session reset on the name as it stands, then
// the name back to "Any ".
void Connection::BeginAttempt() {
  int value = 0;
  m_device.Command(m_deviceName, meridox::kResetSession, &value, nullptr, nullptr);
  m_device.ResetName(m_deviceName);
}

// The end of every connect attempt and search. port is where the device answered, 0 for none.
// When none did, ports that could not be opened are named in a message box, with the remedy.
int Connection::FinishAttempt(int port, const UnopenedPorts* unopened) {
  if (port != 0) {
    m_connectedPort = port;
    m_host.SetStatus(FormatStatus(L" Verbunden mit MERIDOX an COM-Port %i", port));
    m_window.EnableControl(IDC_DOWNLOAD, true);
  } else {
    m_device.Exit();
    m_host.SetStatus(L" Nicht Verbunden. Kein MERIDOX gefunden!");
    m_window.EnableControl(IDC_DOWNLOAD, false);
  }
  for (int code : {meridox::kClearDisplay, meridox::kPowerOffDelay}) {
    // A fresh buffer each time: the library may write into what it is given.
    char any[sizeof m_deviceName] = "Any ";
    int value = 0;
    m_device.Command(any, code, &value, nullptr, nullptr);
  }
  if (port == 0 && unopened && (!unopened->denied.empty() || !unopened->inUse.empty()))
    m_window.MessageBox(UnopenedPortsText(m_portMap, unopened->denied, unopened->inUse), L"Tolvarin",
                        MsgOk | MsgIconWarning, true);
  return port;
}

// Closes the link for the disconnect and stop handlers; a running worker sees the stop flag.
void Connection::CloseLink() {
  m_host.RequestStop();
  int value = 0;
  m_device.Command(m_deviceName, meridox::kEndSession, &value, nullptr, nullptr);
  // Takes the integer as the end of session left it.
  m_device.Command(m_deviceName, meridox::kResetSession, &value, nullptr, nullptr);
  m_device.ResetName(m_deviceName);
  m_device.Exit();
}

void Connection::WatchIdleLink() {
  m_startupTimerDone = 0;
  m_window.SetTimer(TIMER_CONNECTION_WATCH, kTimerPeriodMs);
}

void Connection::ConnectAtStartUp() {
  m_startupTimerDone = 0;
  m_window.SetTimer(TIMER_STARTUP_CONNECT, kTimerPeriodMs);
}

// After a successful connect or search: download at once, or watch the idle link.
void Connection::StartWatchOrWorker() {
  if (!m_host.Choices().autoDownload) {
    WatchIdleLink();
  } else if (!m_host.DownloadBusy()) {
    m_host.StartDownloadWorker();
  }
}

// ConnectToPort's steps. With yieldToStop (the worker's reconnection) a stop or disconnect that
// the user asks for meanwhile ends the attempt at its next step, before it touches the link, the
// port or the status line again: the handler has closed the link and set up its own state,
// which a late exit, port reset or "not found" of the worker would undo. The worker's attempts
// show no message box either: it would hold the worker, whose final status tells the end.
int Connection::Attempt(int port, bool yieldToStop) {
  auto giveWay = [&] { return yieldToStop && m_host.StopRequested(); };
  if (giveWay()) return 0;
  BeginAttempt();
  m_host.SetStatus(FormatStatus(L" Verbindungsaufbau mit MERIDOX an COM-Port %i", port));
  if (giveWay()) return 0;  // the handler may have run while the text was on its way
  m_device.Exit();
  m_connectedPort = 0;
  UnopenedPorts unopened;
  bool answered = OpenAndProbe(port, kSinglePortRounds, &unopened, giveWay);
  if (giveWay()) return 0;
  return FinishAttempt(answered ? port : 0, yieldToStop ? nullptr : &unopened);
}

int Connection::ConnectToPort(int port) { return Attempt(port, false); }

int Connection::ReconnectForDownload(int port) { return Attempt(port, true); }

int Connection::SearchAndConnect() {
  m_host.EnumerateSerialPorts();
  BeginAttempt();
  m_connectedPort = 0;

  // Each text is painted as it is set, so the user can follow the search while it blocks.
  UnopenedPorts unopened;
  auto tryPort = [this, &unopened](const wchar_t* format, int port, int rounds) {
    m_host.SetStatus(FormatStatus(format, port));
    m_device.Exit();
    return OpenAndProbe(port, rounds, &unopened, [] { return false; });
  };

  // The ZIRVANO sits behind the Silicon Labs bridge: look there first, then at the user's port,
  // then along the table, which holds those two ports as well: they are simply tried again.
  int found = 0;
  const int silabsPort = m_ports.SilabsPort();
  if (silabsPort != 0 && tryPort(L" Suche ZIRVANO an COM-Port %i", silabsPort, kSinglePortRounds))
    found = silabsPort;
  if (found == 0 && m_host.Choices().preferredPort != 0 &&
      tryPort(kSearching, m_host.Choices().preferredPort, kSinglePortRounds))
    found = m_host.Choices().preferredPort;
  // A fixed port (site configuration) keeps the search off every other port.
  if (found == 0 && !m_host.Choices().portFixed) {
    for (int i = 0; i < m_ports.Count(); ++i) {
      if (tryPort(kSearching, m_ports.At(i), kTablePortRounds)) {
        found = m_ports.At(i);
        break;
      }
    }
  }
  return FinishAttempt(found, &unopened);
}

void Connection::OnConnect() {
  int port = ParseNumber(m_window.GetText(IDC_COMPORT));
  EnableControls(m_window, {IDC_DISCONNECT, IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT, IDC_DOWNLOAD},
                 false);
  if (ConnectToPort(port) <= 0) {
    EnableControls(m_window, {IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT}, true);
  } else {
    EnableControls(m_window, {IDC_DISCONNECT, IDC_DOWNLOAD}, true);
    StartWatchOrWorker();
  }
  m_host.ApplyUiLocks();
}

void Connection::OnSearchAndConnect() {
  EnableControls(m_window, {IDC_CONNECT, IDC_COMPORT, IDC_DISCONNECT, IDC_SEARCHCONNECT, IDC_DOWNLOAD},
                 false);
  int port = SearchAndConnect();
  if (port <= 0) {
    EnableControls(m_window, {IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT}, true);
  } else {
    EnableControls(m_window, {IDC_DISCONNECT, IDC_DOWNLOAD}, true);
    // The box shows the connected port, so that the settings saved at close remember it.
    for (int i = 0; i < m_ports.Count(); ++i) {
      if (m_ports.At(i) == port) {
        m_window.ComboSetSel(IDC_COMPORT, i);
        break;
      }
    }
    StartWatchOrWorker();
  }
  m_host.ApplyUiLocks();
}

void Connection::OnDisconnect() {
  CloseLink();
  m_host.SetStatus(L" MERIDOX nicht verbunden.");
  m_connectedPort = 0;
  EnableControls(m_window, {IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT}, true);
  EnableControls(m_window, {IDC_DISCONNECT, IDC_DOWNLOAD, IDC_STOPDOWNLOAD}, false);
  m_host.ApplyUiLocks();
  KeepStopStatus();
}

void Connection::OnStopDownload() {
  CloseLink();
  // The same port again, so the device is ready for the next download. While the worker builds
  // the link anew, the connected port is 0 for a moment: the download's port is the one then.
  int port = m_connectedPort;
  if (port == 0) port = m_host.DownloadPort();
  ConnectToPort(port);
  KeepStopStatus();
}

void Connection::KeepStopStatus() {
  std::wstring text = m_window.GetText(IDC_STATUS);
  std::lock_guard lock(m_stopStatusMutex);
  m_stopStatus = std::move(text);
}

void Connection::ShowStopStatus() {
  std::wstring text;
  {
    // Copied out first: the window is not to be waited for while the lock is held.
    std::lock_guard lock(m_stopStatusMutex);
    text = m_stopStatus;
  }
  if (!text.empty() && m_window.GetText(IDC_STATUS) != text) m_host.SetStatus(text);
}

void Connection::OnTimer(int timerId) {
  switch (timerId) {
    case TIMER_STARTUP_CONNECT:
      // Runs once: a tick queued behind the first one finds the guard set.
      if (m_startupTimerDone != 0) break;
      m_startupTimerDone = 1;
      m_window.KillTimer(TIMER_STARTUP_CONNECT);
      if (m_host.Choices().autoConnect) {
        OnSearchAndConnect();
        // Should the search have started the worker already, this finds it busy.
        if (m_connectedPort != 0 && m_host.Choices().autoDownload) m_host.StartDownloadWorker();
      }
      break;
    case TIMER_CONNECTION_WATCH:
      // The watch is for an idle link; a tick that slipped in after a download began would
      // probe the device in the middle of a transfer.
      if (m_host.DownloadBusy()) break;
      if (m_device.IsConnected(m_deviceName) != meridox::kOk) {
        m_window.KillTimer(TIMER_CONNECTION_WATCH);
        OnDisconnect();
      }
      break;
    default:
      break;
  }
  // Every other tick belongs to the window system, whose default handling does nothing here.
}

}  // namespace tolvarin
