// Small fakes of the platform's services, and a rig that bundles them for a dialog under test.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/MERIDOXDownloadDlg.h"
#include "common/PortMap.h"
#include "files/FileSystem.h"
#include "platform/System.h"
#include "settings/SettingsStore.h"
#include "tests/fakes/FakeAutomation.h"
#include "tests/fakes/FakeWindow.h"
#include "tests/fakes/CallLog.h"
#include "tests/fakes/ScriptedDevice.h"

namespace tolvarin::test {

// Virtual time: Sleep returns at once and advances the clock. onSleep, when set, runs after
// each wait (to let a scripted device change at a virtual moment).
class VirtualClock final : public IClock {
 public:
  LocalTime now{2024, 3, 5, 7, 8, 9};
  std::function<void(unsigned milliseconds)> onSleep;

  LocalTime Now() override { return now; }
  void Sleep(unsigned milliseconds) override {
    m_elapsed += milliseconds;
    {
      std::lock_guard lock(m_mutex);
      m_sleeps.push_back(milliseconds);
    }
    if (onSleep) onSleep(milliseconds);
  }
  unsigned long long ElapsedMs() const { return m_elapsed; }
  std::vector<unsigned> Sleeps() {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
  }

 private:
  std::atomic<unsigned long long> m_elapsed{0};
  std::mutex m_mutex;
  std::vector<unsigned> m_sleeps;
};

class FakeSystem final : public ISystem {
 public:
  std::wstring documents = L"/home/user/Documents";
  std::optional<std::string> siteFile;  // the bytes of Tolvarin.ini; nullopt: no file
  std::vector<std::string> unsetVariables;
  void UnsetEnvironment(const char* name) override { unsetVariables.push_back(name); }

  std::wstring working = L"/srv/station";
  std::wstring DocumentsFolder() override { return documents; }
  wchar_t PathSeparator() override { return L'/'; }
  std::wstring WorkingFolder() override { return working; }
  std::optional<std::string> ReadSiteFile(const std::wstring&, std::size_t maxBytes) override {
    if (!siteFile) return std::nullopt;
    return siteFile->substr(0, maxBytes);
  }
  SiteFileTrouble siteFileTrouble;  // what stands there when siteFile is nullopt
  SiteFileTrouble ExamineSiteFile(const std::wstring&) override { return siteFileTrouble; }
  // Byte for byte, like a Western code page.
  std::wstring Decode8Bit(const std::string& bytes) override {
    std::wstring text;
    for (unsigned char c : bytes) text.push_back(static_cast<wchar_t>(c));
    return text;
  }
};

// An in-memory store that keeps each value as the text and byte size a registry would hold.
class FakeSettingsStore final : public ISettingsStore {
 public:
  bool openSucceeds = true;
  std::map<std::wstring, StoredValue> values;
  struct WrittenValue {
    std::wstring name;
    std::wstring text;
    std::size_t fieldBytes;
  };
  std::vector<WrittenValue> writes;
  int opens = 0;
  int closes = 0;

  bool Open() override {
    ++opens;
    return openSucceeds;
  }
  std::optional<StoredValue> Read(const std::wstring& name, std::size_t maxBytes) override {
    auto it = values.find(name);
    if (it == values.end() || it->second.dataBytes > maxBytes) return std::nullopt;
    return it->second;
  }
  void Write(const std::wstring& name, const std::wstring& text, std::size_t fieldBytes) override {
    writes.push_back({name, text, fieldBytes});
    std::size_t bytes = fieldBytes ? fieldBytes : (text.size() + 1) * 2;
    values[name] = StoredValue{text, bytes};
  }
  void Close() override { ++closes; }
  std::wstring path;  // the store's file, as a real one would name it
  std::wstring Path() override { return path; }
};

class FakePortMap final : public IPortMap {
 public:
  PortMapReading reading{true, 0, {}};
  int reads = 0;

  PortMapReading Read() override {
    ++reads;
    return reading;
  }
  // Adds a port "COM<n>".
  void Add(int port, bool silabs = false, std::wstring name = L"") {
    if (name.empty()) name = silabs ? L"\\Device\\Silabser0" : L"\\Device\\Serial" + std::to_wstring(port);
    reading.entries.push_back({name, L"COM" + std::to_wstring(port), silabs});
  }
};

// A journal that keeps every outcome handed to it.
class RecordingJournal final : public IDownloadJournal {
 public:
  std::wstring path;  // the journal's file, as a real one would name it
  std::wstring Path() override { return path; }
  void Record(const DownloadOutcome& outcome) override {
    std::lock_guard lock(m_mutex);
    m_outcomes.push_back(outcome);
  }
  std::vector<DownloadOutcome> Outcomes() {
    std::lock_guard lock(m_mutex);
    return m_outcomes;
  }

 private:
  std::mutex m_mutex;
  std::vector<DownloadOutcome> m_outcomes;
};

// Every service a dialog needs, faked, with the real file system of the platform.
struct TestRig {
  CallLog callLog;  // the window's status texts and boxes and the device's calls, in one order
  FakeWindow window{&callLog};
  ScriptedDevice device{&callLog};
  VirtualClock clock;
  FakeSystem system;
  FakeSettingsStore settings;
  FakePortMap ports;
  std::unique_ptr<IFileSystem> files = CreatePlatformFileSystem();
  FakeAutomationHost automation;
  RecordingJournal downloads;  // the download journal's lines, as outcomes

  DialogServices Services() {
    DialogServices s;
    s.window = &window;
    s.device = &device;
    s.clock = &clock;
    s.system = &system;
    s.settings = &settings;
    s.ports = &ports;
    s.files = files.get();
    s.automation = &automation;
    s.journal = &downloads;
    return s;
  }
};

}  // namespace tolvarin::test
