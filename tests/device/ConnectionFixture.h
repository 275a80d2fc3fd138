// A dialog on the test rig for the device-link tests, and the device calls as compact lines.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/Fakes.h"

namespace tolvarin::test {

using Lines = std::vector<std::string>;

inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One device call with every argument that matters here, buffers quoted so that the trailing
// blank of "Any " shows: init 7 38400 "" | exit | connected "Any " | cmd 106 "Any" v=0.
inline std::string Line(const DeviceCall& c) {
  auto quoted = [](const std::string& s) { return '"' + s + '"'; };
  if (c.function == "init")
    return "init " + std::to_string(c.port) + ' ' + std::to_string(c.baud) + ' ' + quoted(c.text1);
  if (c.function == "exit") return "exit";
  if (c.function == "connected") return "connected " + quoted(c.buffer);
  if (c.function == "command") {
    std::string s =
        "cmd " + std::to_string(c.code) + ' ' + quoted(c.buffer) + " v=" + std::to_string(c.value);
    if (c.text1 != "<null>") s += " t1=" + quoted(c.text1);
    if (c.text2 != "<null>") s += " t2=" + quoted(c.text2);
    return s;
  }
  return c.function + ' ' + std::to_string(c.index);
}

// Building blocks of the expected call sequences.
inline const std::string kProbe = "connected \"Any \"";
// Closing the previous link and opening port, then probes of the device.
inline Lines Attempt(int port, int probes) {
  Lines lines{"exit", "init " + std::to_string(port) + " 38400 \"\""};
  lines.insert(lines.end(), static_cast<std::size_t>(probes), kProbe);
  return lines;
}
// The session reset on the name as start-up left it ("Any", no blank), before the first reset.
inline const Lines kBegin{"cmd 106 \"Any\" v=0"};
inline const Lines kFound{"cmd 123 \"Any \" v=0", "cmd 131 \"Any \" v=0"};
inline const Lines kNotFound = Lines{"exit"} + kFound;

inline std::wstring Connecting(int port) {
  return L" Verbindungsaufbau mit MERIDOX an COM-Port " + std::to_wstring(port);
}
inline std::wstring Zirvano(int port) { return L" Suche ZIRVANO an COM-Port " + std::to_wstring(port); }
inline std::wstring Searching(int port) { return L" Suche MERIDOX an COM-Port " + std::to_wstring(port); }
inline std::wstring Connected(int port) {
  return L" Verbunden mit MERIDOX an COM-Port " + std::to_wstring(port);
}
inline const std::wstring kNoDevice = L" Nicht Verbunden. Kein MERIDOX gefunden!";
inline const std::wstring kDisconnected = L" MERIDOX nicht verbunden.";

struct Port {
  int number;
  bool silabs = false;
};

class ConnectionFixture : public ::testing::Test {
 protected:
  TestRig rig;
  std::unique_ptr<CMERIDOXDownloadDlg> dlg;

  ~ConnectionFixture() override {
    // Workers may still use the rig and this fixture: let them go and join them first.
    ReleaseWorkers();
    dlg.reset();
    if (!m_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_folder, ignored);
    }
  }

  // Builds the dialog on the rig's port map (or the one given) and runs its start-up; then makes
  // it an idle dialog that downloads only when asked, with the call record and status history
  // fresh.
  void Start(IPortMap* ports = nullptr) {
    DialogServices services = rig.Services();
    if (ports) services.ports = ports;
    dlg = std::make_unique<CMERIDOXDownloadDlg>(services);
    rig.window.RunModal(*dlg);
    dlg->GetSettings().Set(Setting::AutoDownload, 0);
    Mark();
  }

  // From here on Calls(), Statuses(), the call log and WaitedMs() report what follows.
  void Mark() {
    rig.device.ClearCalls();
    rig.callLog.Clear();
    m_statusMark = rig.window.StatusHistory().size();
    m_waitMark = rig.clock.ElapsedMs();
  }

  // The machine's serial ports, as the port map lists them.
  void SetPorts(const std::vector<Port>& ports) {
    rig.ports.reading = PortMapReading{true, 0, {}};
    for (const Port& p : ports) rig.ports.Add(p.number, p.silabs);
  }

  // The device sits on `port`: every port opens (except those in `refusing`), and only the
  // device's port answers the probes.
  void DeviceOn(int port, std::set<int> refusing = {}) {
    rig.device.onInit = [this, refusing](int p) {
      m_openedPort = p;
      return refusing.count(p) ? 0 : 1;
    };
    rig.device.onConnected = [this, port] { return rig.device.PortOpen() && m_openedPort == port ? 1 : 0; };
  }

  Lines Calls() {
    Lines lines;
    for (const DeviceCall& call : rig.device.Calls()) lines.push_back(Line(call));
    return lines;
  }
  std::vector<std::wstring> Statuses() {
    auto all = rig.window.StatusHistory();
    return {all.begin() + static_cast<std::ptrdiff_t>(m_statusMark), all.end()};
  }
  unsigned long long WaitedMs() { return rig.clock.ElapsedMs() - m_waitMark; }

  void ExpectEnabled(std::initializer_list<int> ids, bool enabled) {
    for (int id : ids) EXPECT_EQ(rig.window.Enabled(id), enabled) << "control " << id;
  }

  // Holds every worker thread at its first wait, so that what a handler did can be looked at
  // before a worker changes it; the ids of the threads that came there are kept. A worker that
  // runs on writes its output into a folder of the test's own.
  void HoldWorkers() {
    // Parameterised test names hold a "/": keep the folder one level deep.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    m_folder = std::filesystem::temp_directory_path() /
               ("tolvarin-device-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + '-' + name);
    std::filesystem::create_directories(m_folder);
    rig.system.documents = m_folder.wstring();
    rig.window.SetText(IDC_FILENAME, (m_folder / "MERIDOXData.txt").wstring());
    rig.clock.onSleep = [this](unsigned) {
      if (std::this_thread::get_id() == m_testThread) return;
      std::unique_lock lock(m_gateMutex);
      m_workerThreads.insert(std::this_thread::get_id());
      m_gate.wait(lock, [this] { return m_released; });
    };
  }
  void ReleaseWorkers() {
    {
      std::lock_guard lock(m_gateMutex);
      m_released = true;
    }
    m_gate.notify_all();
  }
  // Lets the workers run to their end and collects them; returns how many threads waited.
  std::size_t FinishWorkers() {
    ReleaseWorkers();
    while (dlg->Download().WorkerAlive()) {
      rig.window.RunPosted();
      std::this_thread::yield();
    }
    std::lock_guard lock(m_gateMutex);
    return m_workerThreads.size();
  }

 private:
  std::size_t m_statusMark = 0;
  unsigned long long m_waitMark = 0;
  int m_openedPort = 0;
  std::thread::id m_testThread = std::this_thread::get_id();
  std::mutex m_gateMutex;
  std::condition_variable m_gate;
  bool m_released = false;
  std::set<std::thread::id> m_workerThreads;
  std::filesystem::path m_folder;
};

}  // namespace tolvarin::test
