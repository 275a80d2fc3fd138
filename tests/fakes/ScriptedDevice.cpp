/*
 * A test double for the device library: each device call records its arguments as a DeviceCall
 * under one recursive lock, into m_calls and any call log, then answers from a test's hook or from
 * a default built on `records` and the open flag. An AfterCall guard declared before the lock
 * hands the finished call to afterCall once the lock is released. The trace switch keeps separate
 * state and is never recorded as a call.
 */
#include "tests/fakes/ScriptedDevice.h"

#include <algorithm>
#include <cstring>

#include "meridox/Codes.h"
#include "tests/fakes/CallLog.h"

namespace tolvarin::test {

namespace {
// Null becomes "<null>", so an absent text differs from an empty one; TraceLine leaves t1 out on
// that marker.
std::string TextOf(const char* text) { return text ? std::string(text) : std::string("<null>"); }
}  // namespace

std::string TraceLine(const DeviceCall& c) {
  if (c.function == "init") return "init " + std::to_string(c.port);
  if (c.function == "exit") return "exit";
  if (c.function == "connected") return "connected";
  if (c.function == "data") return "data " + std::to_string(c.index);
  std::string s = "cmd " + std::to_string(c.code) + " v=" + std::to_string(c.value);
  if (c.text1 != "<null>") s += " t1=" + c.text1;
  return s;
}

void ScriptedDevice::Record(const DeviceCall& call) {
  m_calls.push_back(call);
  if (m_callLog) m_callLog->Add({CallLogEntry::Device, call, {}});
}

int ScriptedDevice::initMERIDOXDll(int comPort, int baudRate, const char* text) {
  DeviceCall call;
  call.function = "init";
  call.port = comPort;
  call.baud = baudRate;
  call.text1 = TextOf(text);
  // Declared before the lock, so its destructor runs after the lock is released; `call` is
  // declared earlier still and outlives it.
  const AfterCall after{*this, call};
  std::lock_guard lock(m_mutex);
  Record(call);
  int result = onInit ? onInit(comPort) : 1;
  // The port counts as open only when the answer equals meridox::kOk, whether it came from onInit
  // or the default.
  m_open = result == meridox::kOk;
  return result;
}

int ScriptedDevice::exitMERIDOXDll() {
  DeviceCall call;
  call.function = "exit";
  const AfterCall after{*this, call};
  std::lock_guard lock(m_mutex);
  Record(call);
  m_open = false;
  return 1;
}

int ScriptedDevice::isMERIDOXConnected(char* deviceName) {
  DeviceCall call;
  call.function = "connected";
  call.buffer = TextOf(deviceName);
  call.bufferAddress = deviceName;
  const AfterCall after{*this, call};
  std::lock_guard lock(m_mutex);
  Record(call);
  if (onConnected) return onConnected();
  return m_open ? 1 : 0;
}

int ScriptedDevice::setMERIDOXCommand(char* buffer, int code, int* value, char* text1, char* text2) {
  DeviceCall call;
  call.function = "command";
  call.code = code;
  call.value = value ? *value : 0;
  call.buffer = TextOf(buffer);
  call.bufferAddress = buffer;
  call.text1 = TextOf(text1);
  call.text2 = TextOf(text2);
  const AfterCall after{*this, call};
  std::lock_guard lock(m_mutex);
  Record(call);
  if (onCommand) return onCommand(code, value, text1, text2);
  // With three records and a value pointer, an open-transfer command sets *value to 3.
  if (code == meridox::kOpenTransfer && value) *value = static_cast<int>(records.size());
  return 1;
}

int ScriptedDevice::getMERIDOXData(char* deviceName, int one, int index, char* record) {
  DeviceCall call;
  call.function = "data";
  call.buffer = TextOf(deviceName);
  call.bufferAddress = deviceName;
  call.index = index;
  call.one = one;
  const AfterCall after{*this, call};
  std::lock_guard lock(m_mutex);
  Record(call);
  if (onData) return onData(index, record);
  // Indices are 1-based: with three records index 3 gives records[2], and 0 or 4 answers 0 without
  // touching record.
  if (index < 1 || index > static_cast<int>(records.size())) return 0;
  const std::string& text = records[static_cast<std::size_t>(index - 1)];
  // At most 511 bytes plus the terminator are written, so the record buffer needs 512 bytes.
  std::size_t n = text.size() < 511 ? text.size() : 511;
  std::memcpy(record, text.data(), n);
  record[n] = '\0';
  return 1;
}

// A null path only reports the destination; an empty one turns the trace off; the unwritable name
// is listed but keeps the old destination.
int ScriptedDevice::setMERIDOXTrace(const char* path, char* where, int whereSize) {
  std::lock_guard lock(m_mutex);
  int result = meridox::kOk;
  if (path && *path) tracesNamed.push_back(path);
  if (path && *path && unwritable == path) {
    result = meridox::kErrOpen;
  } else if (path) {
    traceDestination = path;
  }
  if (where && whereSize > 0) {
    std::size_t n = std::min(traceDestination.size(), static_cast<std::size_t>(whereSize) - 1);
    std::memcpy(where, traceDestination.data(), n);
    where[n] = '\0';
  }
  // 0 while the trace is off, kOk while it is on, kErrOpen for the unwritable name.
  return result == meridox::kOk && traceDestination.empty() ? 0 : result;
}

std::vector<DeviceCall> ScriptedDevice::Calls() {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<std::string> ScriptedDevice::Trace() {
  std::vector<std::string> out;
  for (const DeviceCall& c : Calls()) out.push_back(TraceLine(c));
  return out;
}

void ScriptedDevice::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

bool ScriptedDevice::PortOpen() {
  std::lock_guard lock(m_mutex);
  return m_open;
}

}  // namespace tolvarin::test
