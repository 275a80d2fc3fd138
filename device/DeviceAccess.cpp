/*
 * Each call into the device library holds one mutex for its whole length, so the worker and the
 * user-interface thread never run inside the library together; resetting the device-name buffer
 * uses that same lock.
 */
#include "device/DeviceLibrary.h"

#include <cstring>

namespace tolvarin {

int DeviceAccess::Init(int comPort, int baudRate, const char* text) {
  std::lock_guard lock(m_mutex);
  return m_library.initMERIDOXDll(comPort, baudRate, text);
}

int DeviceAccess::Exit() {
  std::lock_guard lock(m_mutex);
  return m_library.exitMERIDOXDll();
}

int DeviceAccess::IsConnected(char* deviceName) {
  std::lock_guard lock(m_mutex);
  return m_library.isMERIDOXConnected(deviceName);
}

int DeviceAccess::Command(char* buffer, int code, int* value, char* text1, char* text2) {
  std::lock_guard lock(m_mutex);
  return m_library.setMERIDOXCommand(buffer, code, value, text1, text2);
}

int DeviceAccess::GetData(char* deviceName, int one, int index, char* record) {
  std::lock_guard lock(m_mutex);
  return m_library.getMERIDOXData(deviceName, one, index, record);
}

void DeviceAccess::ResetName(char* deviceName) {
  std::lock_guard lock(m_mutex);
  // Zeroes five bytes and writes "Any " over four, so the name ends at the fifth byte; the rest of
  // the buffer stays as it was.
  std::memset(deviceName, 0, 5);
  std::memcpy(deviceName, "Any ", 4);
}

int DeviceAccess::Trace(const char* path, std::string& where) {
  std::lock_guard lock(m_mutex);
  char buffer[4096] = {};
  const int result = m_library.setMERIDOXTrace(path, buffer, sizeof buffer);
  where = result == kNoTraceSwitch ? std::string() : std::string(buffer);
  return result;
}

int IDeviceLibrary::setMERIDOXTrace(const char*, char* where, int whereSize) {
  // When the library lacks the switch, where is cleared if given and kNoTraceSwitch returned.
  if (where && whereSize > 0) *where = '\0';
  return kNoTraceSwitch;
}

}  // namespace tolvarin
