// A device library that records every call with its arguments and plays scripted answers.
// Thread-safe. The defaults describe a device that opens, answers, and holds `records`.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceLibrary.h"

namespace tolvarin::test {

class CallLog;

struct DeviceCall {
  std::string function;  // "init", "exit", "connected", "command", "data"
  int port = 0;          // init
  int baud = 0;          // init
  int code = 0;          // command
  int value = 0;         // command: the integer as passed in
  std::string buffer;    // command, connected, data: the buffer's text as passed in
  const void* bufferAddress = nullptr;  // command, connected, data: which buffer it was
  std::string text1;     // command ("<null>" when absent)
  std::string text2;     // command ("<null>" when absent)
  int index = 0;         // data
  int one = 0;           // data
};

// A call as compact text, e.g. "init 3", "exit", "connected", "cmd 32 v=1 t1=4", "data 7".
std::string TraceLine(const DeviceCall& call);

class ScriptedDevice final : public IDeviceLibrary {
 public:
  // Every call is also added to the call log, when one is given.
  explicit ScriptedDevice(CallLog* callLog = nullptr) : m_callLog(callLog) {}

  // The device memory: getMERIDOXData delivers these, kOpenTransfer reports their count.
  std::vector<std::string> records;

  // Hooks; each default is described beside it. They run under the device's lock.
  std::function<int(int port)> onInit;                   // 1
  std::function<int()> onConnected;                      // 1 while a port is open, else 0
  std::function<int(int code, int* value, char* text1, char* text2)> onCommand;  // kOpenTransfer: count, 1
  std::function<int(int index, char* record)> onData;    // the record, or 0 past the end
  // Runs after each call (init, exit, connected, command, data) has been answered, outside the
  // device's lock, on the caller's thread: where a test acts once a given call has happened
  // (a stop once record 5 has come, say), whatever pauses the caller takes around it. The caller
  // may still hold a lock of its own around the call: what calls the device again belongs on
  // another thread, or at the caller's next step.
  std::function<void(const DeviceCall& call)> afterCall;

  int initMERIDOXDll(int comPort, int baudRate, const char* text) override;
  int exitMERIDOXDll() override;
  int isMERIDOXConnected(char* deviceName) override;
  int setMERIDOXCommand(char* buffer, int code, int* value, char* text1, char* text2) override;
  int getMERIDOXData(char* deviceName, int one, int index, char* record) override;
  // The trace switch: a file named becomes the destination unless its name is in unwritable; an
  // empty name gives the trace back to MERIDOX_TRACE, which is unset here: off.
  int setMERIDOXTrace(const char* path, char* where, int whereSize) override;
  std::string traceDestination;  // "" while the trace is off
  std::vector<std::string> tracesNamed;  // every file named to the switch, in order
  std::string unwritable;

  std::vector<DeviceCall> Calls();
  // The calls as TraceLine writes them.
  std::vector<std::string> Trace();
  void ClearCalls();
  bool PortOpen();

 private:
  void Record(const DeviceCall& call);
  // Calls afterCall with the call when it goes out of scope: declared before the lock, it runs
  // once the lock is given back.
  struct AfterCall {
    ScriptedDevice& device;
    const DeviceCall& call;
    ~AfterCall() {
      if (device.afterCall) device.afterCall(call);
    }
  };

  CallLog* m_callLog;
  std::recursive_mutex m_mutex;
  std::vector<DeviceCall> m_calls;
  bool m_open = false;
};

}  // namespace tolvarin::test
