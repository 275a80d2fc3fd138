// One record of what the scripted fakes saw, in the order it happened across them: the device's
// calls, the status texts and the message boxes. A test that checks two of these against each
// other (the status text shown before the device is asked, say) reads it here. Thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/ScriptedDevice.h"

namespace tolvarin::test {

struct CallLogEntry {
  enum Kind { Device, Status, Box } kind = Device;
  DeviceCall call;    // Device
  std::wstring text;  // Status, Box
};

class CallLog {
 public:
  void Add(CallLogEntry entry);
  std::vector<CallLogEntry> Entries();
  void Clear();

  // The entries as text: a device call as ScriptedDevice::Trace writes it ("cmd 33 v=1 t1="),
  // a status text after "status:" (" Download (1/3)" gives "status: Download (1/3)"), a box
  // after "box: ".
  std::vector<std::wstring> Lines();
  static std::wstring Status(const std::wstring& text) { return L"status:" + text; }
  static std::wstring Box(const std::wstring& text) { return L"box: " + text; }

  // Succeeds when the lines hold each of `starts` in this order, each after the one before it.
  // A line matches a start that it begins with, where the start ends at the line's end or
  // before a blank: "cmd 33" matches "cmd 33 v=1", not "cmd 331 v=1".
  ::testing::AssertionResult InOrder(const std::vector<std::wstring>& starts);

 private:
  std::mutex m_mutex;
  std::vector<CallLogEntry> m_entries;
};

}  // namespace tolvarin::test
