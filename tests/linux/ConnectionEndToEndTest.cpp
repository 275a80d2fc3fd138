// Connecting and searching with the real library over pseudo-terminals: the search walks the
// port table to the one port that answers, and the watch notices a device that goes away.
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/PlatformServices.h"
#include "common/PortMap_posix.h"
#include "tests/linux/EndToEndRig.h"
#include "ui/Window_qt.h"

namespace tolvarin::test {
namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment("tolvarin_tests_connection_end_to_end"));

// Only the COM<n> links of the station: the machine's own serial ports (the console among
// them) are never probed by these tests.
class LinkedPortsOnly final : public IPortMap {
 public:
  PortMapReading Read() override {
    return posix_ports::ReadPortMap(posix_ports::PortsFolder(), "/nonexistent-sys-class-tty", "/nonexistent-dev");
  }
};

// Calls back whenever the status line is painted.
class StatusPaints : public QObject {
 public:
  explicit StatusPaints(std::function<void()> painted) : m_painted(std::move(painted)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) m_painted();
    return false;
  }

 private:
  std::function<void()> m_painted;
};

// Runs the real dialog until until() holds or the timeout passes; returns every status seen.
std::vector<std::wstring> RunUntil(const std::function<bool(const std::wstring&)>& until,
                                   std::chrono::seconds timeout,
                                   const std::function<void(CMERIDOXDownloadDlg&, const std::wstring&)>& tick = nullptr) {
  PlatformServices platform;
  LinkedPortsOnly ports;
  QtWindow window;
  DialogServices services = platform.With(window);
  services.ports = &ports;
  CMERIDOXDownloadDlg dlg(services);
  std::vector<std::wstring> statuses;
  auto note = [&](const std::wstring& status) {
    if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
  };
  // A search blocks the event loop, but paints each status as it is set: the paints show them.
  StatusPaints paints([&] { note(window.GetText(IDC_STATUS)); });
  bool filtering = false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ending = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (ending) return;
    if (!filtering) {
      window.Widget(IDC_STATUS)->installEventFilter(&paints);
      filtering = true;
    }
    std::wstring status = window.GetText(IDC_STATUS);
    note(status);
    if (tick) tick(dlg, status);
    if (until(status) || std::chrono::steady_clock::now() > deadline) {
      ending = true;
      dlg.OnCancel();
    }
  });
  poll.start();
  dlg.DoModal();
  return statuses;
}

bool Contains(const std::vector<std::wstring>& statuses, const std::wstring& text) {
  return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
}

TEST(ConnectionStation, SearchWalksThePortTableToTheDeviceThatAnswers) {
  EndToEndRig station;
  station.WriteMemory(SampleRecords(5));
  WriteFile(station.dir / "Tolvarin.ini", "searchAndConnectOnStartup=yes\nautomaticDownload=no\n");
  SimulatedDevice off1(51, {"--off"});
  SimulatedDevice off2(52, {"--off"});
  SimulatedDevice device(53, {"--records", station.memory.string(), "--baud", "0"});
  ASSERT_TRUE(off1.ready() && off2.ready() && device.ready());

  const std::wstring connected = L" Verbunden mit MERIDOX an COM-Port 53";
  auto statuses = RunUntil([&](const std::wstring& s) { return s == connected; }, std::chrono::seconds(40));

  ASSERT_TRUE(Contains(statuses, connected));
  std::vector<std::wstring> searched;
  for (const auto& s : statuses)
    if (s.rfind(L" Suche MERIDOX an COM-Port", 0) == 0) searched.push_back(s);
  EXPECT_EQ(searched, (std::vector<std::wstring>{L" Suche MERIDOX an COM-Port 51", L" Suche MERIDOX an COM-Port 52",
                                                  L" Suche MERIDOX an COM-Port 53"}));
}

TEST(ConnectionStation, TheWatchNoticesADeviceThatGoesAway) {
  EndToEndRig station;
  station.WriteMemory(SampleRecords(5));
  WriteFile(station.dir / "Tolvarin.ini", "searchAndConnectOnStartup=yes\nautomaticDownload=no\nfixedCOMPort=54\n");
  auto device = std::make_unique<SimulatedDevice>(54, std::vector<std::string>{"--records", station.memory.string()});
  ASSERT_TRUE(device->ready());

  const std::wstring connected = L" Verbunden mit MERIDOX an COM-Port 54";
  const std::wstring lost = L" MERIDOX nicht verbunden.";
  auto statuses = RunUntil([&](const std::wstring& s) { return s == lost; }, std::chrono::seconds(30),
                           [&](CMERIDOXDownloadDlg&, const std::wstring& s) {
                             if (s == connected && device) device.reset();  // the device goes away
                           });

  ASSERT_TRUE(Contains(statuses, connected));
  EXPECT_EQ(statuses.back(), lost);
}

}  // namespace
}  // namespace tolvarin::test
