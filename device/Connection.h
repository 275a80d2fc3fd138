// The connection to the device: connecting to one port, the search over the ports, the watch over
// an idle link, and the connect, search, disconnect and stop buttons. It owns the library's calls
// (DeviceAccess), the connected port and the device-name buffer, and meets the window that holds
// it through IConnectionHost.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "device/DeviceLibrary.h"

namespace tolvarin {

class IClock;
class IPortMap;
class IWindow;
class PortTable;

enum : int { TIMER_STARTUP_CONNECT = 1, TIMER_CONNECTION_WATCH = 2 };

// The settings a connection acts on, as they stand when it asks.
struct ConnectionChoices {
  bool autoConnect = false;   // search and connect at start
  bool autoDownload = false;  // download at once after connecting
  int preferredPort = 0;      // the user's port, 0 for none
  bool portFixed = false;     // a fixed port: the search tries no other
};

// What the connection asks of the window that holds it: the status line, the locks, the COM box,
// the download worker and the stop request the worker watches.
class IConnectionHost {
 public:
  virtual void SetStatus(const std::wstring& text) = 0;
  virtual void ApplyUiLocks() = 0;
  // Reads the port table anew and fills the COM box from it; the table's count.
  virtual int EnumerateSerialPorts() = 0;
  virtual ConnectionChoices Choices() = 0;
  // Starts the worker unless one runs; true when started.
  virtual bool StartDownloadWorker() = 0;
  virtual bool DownloadBusy() = 0;
  // The port of the running download, 0 when none runs.
  virtual int DownloadPort() = 0;
  virtual bool StopRequested() = 0;
  virtual void RequestStop() = 0;

 protected:
  ~IConnectionHost() = default;
};

class Connection {
 public:
  Connection(IConnectionHost& host, IWindow& window, IDeviceLibrary& library, IClock& clock, IPortMap& portMap,
             PortTable& ports);

  // As at start: no port, the name "Any".
  void Reset();

  int ConnectToPort(int port);
  // ConnectToPort for the worker's reconnection: it gives way to a stop or disconnect asked for
  // meanwhile, leaving the link, the port and the status line to the handler.
  int ReconnectForDownload(int port);
  int SearchAndConnect();

  // The buttons and the two timers.
  void OnConnect();
  void OnSearchAndConnect();
  void OnDisconnect();
  void OnStopDownload();
  void OnTimer(int timerId);

  // The stop and disconnect handlers keep the status they leave (user-interface thread), and a
  // worker that ends on their stop request shows it again if the status line has changed since:
  // a text of the worker that was on its way while the handler ran must not be the last word.
  void KeepStopStatus();
  void ShowStopStatus();

  // Watches the idle link: the watch's timer, and the start-up connect's guard cleared.
  void WatchIdleLink();
  // Connects at start once the start-up timer ticks.
  void ConnectAtStartUp();
  // The guard of the start-up connect: 1 once its tick ran, 0 again whenever the watch starts.
  int StartupTimerDone() const { return m_startupTimerDone; }
  void SetStartupTimerDone(int done) { m_startupTimerDone = done; }

  // The port the device answered on, 0 when not connected.
  int ConnectedPort() const { return m_connectedPort; }
  // As an earlier connection left it.
  void SetConnectedPort(int port) { m_connectedPort = port; }
  // Every call into the library goes through here.
  DeviceAccess& Device() { return m_device; }
  // The device-name buffer (256 bytes) that the calls are given; Device() resets it.
  char* DeviceName() { return m_deviceName; }

 private:
  struct UnopenedPorts;

  template <class GiveWay>
  bool OpenAndProbe(int port, int rounds, UnopenedPorts* unopened, GiveWay giveWay);
  void BeginAttempt();
  int FinishAttempt(int port, const UnopenedPorts* unopened);
  void CloseLink();
  void StartWatchOrWorker();
  int Attempt(int port, bool yieldToStop);

  IConnectionHost& m_host;
  IWindow& m_window;
  DeviceAccess m_device;
  IClock& m_clock;
  IPortMap& m_portMap;
  PortTable& m_ports;
  char m_deviceName[256] = {};
  std::atomic<int> m_connectedPort{0};
  std::atomic<int> m_startupTimerDone{0};  // the worker clears it, the window's thread reads it
  std::mutex m_stopStatusMutex;
  std::wstring m_stopStatus;  // guarded by m_stopStatusMutex
};

}  // namespace tolvarin
