// The device library that the program links at load time.
#include "device/DeviceLibrary.h"
#include "meridox/meridox.h"

namespace tolvarin {
namespace {

// Forwards each call unchanged to the global function of the same name in meridox.h, linked when
// the program loads.
class LinkedDeviceLibrary final : public IDeviceLibrary {
 public:
  int initMERIDOXDll(int comPort, int baudRate, const char* text) override {
    return ::initMERIDOXDll(comPort, baudRate, text);
  }
  int exitMERIDOXDll() override { return ::exitMERIDOXDll(); }
  int isMERIDOXConnected(char* deviceName) override { return ::isMERIDOXConnected(deviceName); }
  int setMERIDOXCommand(char* buffer, int code, int* value, char* text1, char* text2) override {
    return ::setMERIDOXCommand(buffer, code, value, text1, text2);
  }
  int getMERIDOXData(char* deviceName, int one, int index, char* record) override {
    return ::getMERIDOXData(deviceName, one, index, record);
  }
  int setMERIDOXTrace(const char* path, char* where, int whereSize) override {
    // With no trace switch found, the base version clears where and gives kNoTraceSwitch, the same
    // answer as for a library that never had the call.
    if (!m_traceSwitch) return IDeviceLibrary::setMERIDOXTrace(path, where, whereSize);
    return m_traceSwitch(path, where, whereSize);
  }

 private:
  // Looked up once per object when it is built; null when the loaded library has no trace call.
  const TraceSwitch m_traceSwitch = FindTraceSwitch();
};

}  // namespace

std::unique_ptr<IDeviceLibrary> CreateLinkedDeviceLibrary() {
  return std::make_unique<LinkedDeviceLibrary>();
}

}  // namespace tolvarin
