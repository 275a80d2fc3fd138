// The device library as the dialog uses it: the five calls behind an interface, so tests can
// play a scripted device, and a link that serialises every call so that the stop and disconnect
// handlers on the user-interface thread never overlap the worker inside the library.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace tolvarin {

class IDeviceLibrary {
 public:
  virtual ~IDeviceLibrary() = default;
  virtual int initMERIDOXDll(int comPort, int baudRate, const char* text) = 0;
  virtual int exitMERIDOXDll() = 0;
  virtual int isMERIDOXConnected(char* deviceName) = 0;
  virtual int setMERIDOXCommand(char* buffer, int code, int* value, char* text1, char* text2) = 0;
  virtual int getMERIDOXData(char* deviceName, int one, int index, char* record) = 0;
  // The trace switch of meridox.h, which libraries older than the program's may lack: then
  // kNoTraceSwitch.
  virtual int setMERIDOXTrace(const char* path, char* where, int whereSize);
};

constexpr int kNoTraceSwitch = -1000;

// The library linked into the program (meridox/meridox.h).
std::unique_ptr<IDeviceLibrary> CreateLinkedDeviceLibrary();

// setMERIDOXTrace of the linked library, looked up when the program runs, so that a library
// without it (an older one put in its place) still loads: null then. TraceSwitch_*.cpp.
using TraceSwitch = int (*)(const char* path, char* where, int whereSize);
TraceSwitch FindTraceSwitch();

// Serialises the calls into one library. Also guards the connection's device-name buffer, which
// both threads reset and hand to the library.
class DeviceAccess {
 public:
  explicit DeviceAccess(IDeviceLibrary& library) : m_library(library) {}

  int Init(int comPort, int baudRate, const char* text);
  int Exit();
  int IsConnected(char* deviceName);
  int Command(char* buffer, int code, int* value, char* text1, char* text2);
  int GetData(char* deviceName, int one, int index, char* record);
  // Copies "Any " into a 256-byte device-name buffer.
  void ResetName(char* deviceName);
  // Sends the trace to path (UTF-8; null: as it is) and tells where it goes (empty: off). The
  // result as setMERIDOXTrace gives it, or kNoTraceSwitch.
  int Trace(const char* path, std::string& where);

 private:
  IDeviceLibrary& m_library;
  std::mutex m_mutex;
};

}  // namespace tolvarin
