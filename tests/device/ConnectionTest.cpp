// Connecting, searching, disconnecting, stopping and the two timers, in virtual time.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "meridox/Codes.h"
#include "tests/device/ConnectionFixture.h"

namespace tolvarin::test {
namespace {

using Handler = void (CMERIDOXDownloadDlg::*)();

// Controls that are on while no link is up, and those that are on while connected. After a
// connect, search or disconnect the tests expect each group to be the opposite of the other.
const std::initializer_list<int> kConnectControls{IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT};
const std::initializer_list<int> kConnectedControls{IDC_DISCONNECT, IDC_DOWNLOAD};

// Adds to the fixture a start on an already open link and a check that an address lies inside the
// dialog object.
class ConnectionTest : public ConnectionFixture {
 protected:
  // An idle dialog connected through "Verbinden" to the device on port; the watch ticks.
  void StartConnected(int port) {
    DeviceOn(port);
    Start();
    rig.window.SetText(IDC_COMPORT, std::to_wstring(port));
    dlg->OnConnect();
    ASSERT_EQ(dlg->ConnectedPort(), port);
    ASSERT_TRUE(rig.window.TimerActive(TIMER_CONNECTION_WATCH));
    // Mark wipes the connect's own calls and statuses, so a test sees only what it does after
    // this.
    Mark();
  }
  // The address lies in the dialog object (its device name or any other member).
  bool InsideDialog(const void* address) const {
    // std::less gives a total order over pointers, where the built-in < on unrelated addresses is
    // unspecified. The range is half-open, from the dialog's first byte up to but not including
    // begin + sizeof *dlg.
    const auto* begin = reinterpret_cast<const char*>(dlg.get());
    const std::less<const void*> before;
    return !before(address, begin) && before(address, begin + sizeof *dlg);
  }
};

TEST_F(ConnectionTest, ConnectToPortProbesUpToSixRoundsHalfASecondApart) {
  struct Case {
    const char* name;
    int port;
    int answerAt;  // the probe that first gets an answer; 0: none does
    std::set<int> refusing;
    int result;
    int probes;
  };
  // In "answers at the sixth probe" the probes come at 500, 1000, … 3000 ms and only the sixth
  // returns 1, so ConnectToPort gives 4. A refused port or port 0 is still opened with init but
  // gets no probe and no wait.
  const Case cases[] = {
      {"answers at once", 4, 1, {}, 4, 1},
      {"answers at the sixth probe", 4, 6, {}, 4, 6},
      {"silent", 4, 0, {}, 0, 6},
      {"port refused: no wait", 4, 1, {4}, 0, 0},
      {"port 0 is never a connection", 0, 1, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    std::vector<unsigned long long> probeTimes;
    // The probe counts its own calls through probeTimes and answers from the answerAt-th call on.
    // WaitedMs() at each call records how far virtual time had moved.
    rig.device.onInit = [&c](int port) { return c.refusing.count(port) ? 0 : 1; };
    rig.device.onConnected = [&] {
      probeTimes.push_back(WaitedMs());
      return c.answerAt != 0 && static_cast<int>(probeTimes.size()) >= c.answerAt ? 1 : 0;
    };
    dlg->GetConnection().SetConnectedPort(9);  // from an earlier link: dropped by every attempt
    // The button starts in the opposite state of the expected outcome, so the later check proves
    // the attempt sets it in either direction.
    rig.window.EnableControl(IDC_DOWNLOAD, c.result == 0);

    EXPECT_EQ(dlg->GetConnection().ConnectToPort(c.port), c.result);
    EXPECT_EQ(dlg->ConnectedPort(), c.result);
    // The session reset comes first with the name as start-up left it. A failed attempt adds one
    // exit before commands 123 and 131, which follow in both outcomes.
    EXPECT_EQ(Calls(), kBegin + Attempt(c.port, c.probes) + (c.result ? kFound : kNotFound));
    EXPECT_EQ(Statuses(),
              (std::vector<std::wstring>{Connecting(c.port), c.result ? Connected(c.port) : kNoDevice}));
    // Each probe comes after a wait of its own.
    std::vector<unsigned long long> expectedTimes;
    // For six probes this yields 500 through 3000 ms in steps of 500. The total wait is 500 times
    // the probe count, so no wait follows the last probe.
    for (int i = 1; i <= c.probes; ++i) expectedTimes.push_back(500ull * static_cast<unsigned>(i));
    EXPECT_EQ(probeTimes, expectedTimes);
    EXPECT_EQ(WaitedMs(), 500ull * static_cast<unsigned>(c.probes));
    EXPECT_EQ(rig.window.Enabled(IDC_DOWNLOAD), c.result != 0);
    // After every attempt the device name carries the trailing blank that the probes and later
    // commands show in their buffers.
    EXPECT_STREQ(dlg->GetConnection().DeviceName(), "Any ");
    // The user reads where the program connects before it waits there, and the outcome once
    // the probing is over; a port given up is closed before "not found" is shown.
    std::vector<std::wstring> order = {L"cmd 106", CallLog::Status(Connecting(c.port)), L"exit",
                                       L"init " + std::to_wstring(c.port)};
    // A refused port or port 0 logs no connected entry, and only a failed attempt closes the port
    // again before the outcome status.
    if (c.probes > 0) order.push_back(L"connected");
    if (c.result == 0) order.push_back(L"exit");
    order.insert(order.end(), {CallLog::Status(c.result ? Connected(c.port) : kNoDevice), L"cmd 123", L"cmd 131"});
    EXPECT_TRUE(rig.callLog.InOrder(order));
    // Commands 123 and 131 get a buffer of their own: the library may write into what it is
    // given, and the dialog's device name is shared with the worker.
    for (const DeviceCall& call : rig.device.Calls()) {
      if (call.function == "command" && (call.code == 123 || call.code == 131)) {
        EXPECT_FALSE(InsideDialog(call.bufferAddress)) << "command " << call.code;
      }
    }
  }
}

TEST_F(ConnectionTest, VerbindenConnectsToTheTypedPortAndWatchesTheLink) {
  struct Case {
    const char* name;
    std::wstring boxText;
    int port;  // as the box's text reads
    int devicePort;
    bool connected;
    Lines calls;
  };
  // The box text goes through the number parsing: " 4" reads as 4, and "COM4" as 0, which opens
  // port 0 without a probe and fails.
  const Case cases[] = {
      {"device there", L" 4", 4, 4, true, kBegin + Attempt(4, 1) + kFound},
      {"device elsewhere", L"4", 4, 5, false, kBegin + Attempt(4, 6) + kNotFound},
      {"no number", L"COM4", 0, 4, false, kBegin + Attempt(0, 0) + kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOn(c.devicePort);
    Start();
    // The start-up guard is set to 1 so the later check can see whether starting the watch cleared
    // it to 0.
    dlg->GetConnection().SetStartupTimerDone(1);
    rig.window.SetText(IDC_COMPORT, c.boxText);
    rig.window.Click(IDC_CONNECT);

    const bool connected = c.connected;
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Statuses(),
              (std::vector<std::wstring>{Connecting(c.port), connected ? Connected(c.port) : kNoDevice}));
    EXPECT_EQ(dlg->ConnectedPort() != 0, connected);
    ExpectEnabled(kConnectedControls, connected);
    ExpectEnabled(kConnectControls, !connected);
    EXPECT_EQ(rig.window.TimerActive(TIMER_CONNECTION_WATCH), connected);
    if (connected) {
      EXPECT_EQ(rig.window.Timers()[TIMER_CONNECTION_WATCH], 2000u);
    }
    EXPECT_EQ(dlg->GetConnection().StartupTimerDone(), connected ? 0 : 1) << "cleared whenever the watch starts";
    EXPECT_FALSE(dlg->Download().WorkerAlive());
    // The rig lives across the loop's cases, so the watch is killed to keep this case's timer out
    // of the next one.
    rig.window.KillTimer(TIMER_CONNECTION_WATCH);
  }
}

// The search tries the ports the map marks as Silicon Labs (status "Suche ZIRVANO"), then the
// preferred port, then the table in its order. A port lock skips the table.
TEST_F(ConnectionTest, SearchTriesSiliconLabsThenPreferredThenTheTable) {
  struct Case {
    const char* name;
    std::vector<Port> ports;
    int preferred;
    bool lockPort;
    int devicePort;
    std::set<int> refusing;
    Lines calls;
    std::vector<std::wstring> statuses;
    unsigned long long waitedMs;
  };
  // Table ports get at most four probes, Silicon Labs and preferred ports six, all 500 ms apart.
  // In the last case 6 + 6 + 4 probes make 8000 ms, and port 5 is tried again in each stage it
  // belongs to. A preferred port of 0 is not tried.
  const Case cases[] = {
      {"on the Silicon Labs port", {{1}, {7, true}}, 3, false, 7, {},
       kBegin + Attempt(7, 1) + kFound, {Zirvano(7), Connected(7)}, 500},
      {"on the preferred port", {{1}, {3}, {7, true}}, 3, false, 3, {},
       kBegin + Attempt(7, 6) + Attempt(3, 1) + kFound,
       {Zirvano(7), Searching(3), Connected(3)}, 3500},
      {"on the third table port", {{1}, {2}, {5}}, 0, false, 5, {2},
       kBegin + Attempt(1, 4) + Attempt(2, 0) + Attempt(5, 1) + kFound,
       {Searching(1), Searching(2), Searching(5), Connected(5)}, 2500},
      {"locked with nothing to try", {{1}, {2}}, 0, true, 1, {},
       kBegin + kNotFound, {kNoDevice}, 0},
      {"locked: the table is skipped", {{1}, {2}, {4, true}}, 1, true, 2, {},
       kBegin + Attempt(4, 6) + Attempt(1, 6) + kNotFound,
       {Zirvano(4), Searching(1), kNoDevice}, 6000},
      {"preferred port is the Silicon Labs port", {{5, true}}, 5, false, 0, {},
       kBegin + Attempt(5, 6) + Attempt(5, 6) + Attempt(5, 4) + kNotFound,
       {Zirvano(5), Searching(5), Searching(5), kNoDevice}, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPorts(c.ports);
    DeviceOn(c.devicePort, c.refusing);
    Start();
    dlg->GetSettings().Set(Setting::SelectedCOMPort, c.preferred);
    ControlLocks locks;
    locks.port = c.lockPort;
    dlg->GetSettings().SetLocks(locks);
    rig.window.Click(IDC_SEARCHCONNECT);

    // Only a failed search ends on kNoDevice, so the last expected status tells the outcome.
    bool connected = c.statuses.back() != kNoDevice;
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Statuses(), c.statuses);
    // Each port's text is up while that port is opened and probed; the outcome comes last.
    std::vector<std::wstring> order;
    // Every "Suche" status ends with the port number. It is cut off after the last blank, so the
    // init of that port is expected right after the status.
    for (const std::wstring& status : c.statuses) {
      order.push_back(CallLog::Status(status));
      if (status.rfind(L" Suche", 0) == 0) order.push_back(L"init " + status.substr(status.rfind(L' ') + 1));
    }
    order.insert(order.end(), {L"cmd 123", L"cmd 131"});
    EXPECT_TRUE(rig.callLog.InOrder(order));
    EXPECT_EQ(WaitedMs(), c.waitedMs);
    EXPECT_EQ(dlg->ConnectedPort(), connected ? c.devicePort : 0);
    ExpectEnabled(kConnectedControls, connected);
    ExpectEnabled(kConnectControls, !connected);
    EXPECT_EQ(rig.window.TimerActive(TIMER_CONNECTION_WATCH), connected);
    if (connected) {
      // The box shows the connected port: its item in the table's order.
      int index = 0;
      while (c.ports[static_cast<std::size_t>(index)].number != c.devicePort) ++index;
      // The combo selection is the connected port's index in the list given to SetPorts. For
      // example, port 3 in {1, 3, 7} is item 1.
      EXPECT_EQ(rig.window.ComboGetSel(IDC_COMPORT), index);
      EXPECT_EQ(rig.window.Text(IDC_COMPORT), std::to_wstring(c.devicePort));
    }
    rig.window.KillTimer(TIMER_CONNECTION_WATCH);
  }
}

TEST_F(ConnectionTest, SearchFindsPortsPluggedInSinceStartUp) {
  SetPorts({{1}});
  DeviceOn(8);
  Start();
  // The port map is read afresh by the search: port 8, added only after start-up, is still found
  // first as a Silicon Labs port.
  SetPorts({{1}, {8, true}});
  EXPECT_EQ(dlg->GetConnection().SearchAndConnect(), 8);
  EXPECT_EQ(Statuses(), (std::vector<std::wstring>{Zirvano(8), Connected(8)}));
}

// The rig's port map with the groups that own its devices.
class GroupedPortMap final : public IPortMap {
 public:
  // Passes the port reading through to the rig's map and adds the group lookup that the box texts
  // use; a device name with no entry gives an empty group.
  explicit GroupedPortMap(IPortMap& ports) : m_ports(ports) {}
  std::map<std::wstring, std::wstring> groups;  // device name: owning group

  PortMapReading Read() override { return m_ports.Read(); }
  std::wstring OwningGroup(const std::wstring& name) override {
    auto it = groups.find(name);
    return it == groups.end() ? std::wstring() : it->second;
  }

 private:
  IPortMap& m_ports;
};

// A port that cannot be opened because the user may not, or because another program holds it,
// is no "no device": when no device answers, a message box names such ports and the remedy.
TEST_F(ConnectionTest, PortsThatCouldNotBeOpenedAreNamedWhenNoDeviceAnswers) {
  // Fragments of the box texts that the cases join: a heading per kind of failure, one line per
  // port, then the remedy.
  const std::wstring kDenied = L"Keine Berechtigung zum \u00d6ffnen von:\n";
  const std::wstring kJoinDialout =
      L"Nehmen Sie Ihr Benutzerkonto in die Gruppe \"dialout\" auf:\n    sudo usermod -aG dialout $USER\nund melden Sie "
      L"sich danach ab und wieder an.";
  const std::wstring kInUse = L"Von einem anderen Programm belegt:\n";
  const std::wstring kEndTheOther =
      L"Beenden Sie das andere Programm (oder trennen Sie dort die Verbindung) und versuchen Sie es dann erneut.";
  struct Case {
    const char* name;
    Handler handler;                 // OnConnect (on port 7) or OnSearchAndConnect
    std::map<int, int> initResults;  // by port; 1 elsewhere
    int preferred;
    int devicePort;                  // 0: no device answers
    std::vector<std::wstring> boxes;
  };
  // Denied and in-use ports go into separate sections, denied first, each port once in the order
  // tried. A port shows its device path when the map holds it, and its group when one owns it.
  // Several groups are joined in one usermod line. With no owning group the remedy asks the
  // administrator instead.
  const Case cases[] = {
      {"connect: permission denied", &CMERIDOXDownloadDlg::OnConnect, {{7, meridox::kErrDenied}}, 0, 0,
       {kDenied + L"    COM-Port 7 (/dev/ttyUSB0), Gruppe \"dialout\"\n" + kJoinDialout}},
      {"connect: in use", &CMERIDOXDownloadDlg::OnConnect, {{7, meridox::kErrInUse}}, 0, 0,
       {kInUse + L"    COM-Port 7 (/dev/ttyUSB0)\n" + kEndTheOther}},
      {"connect: another failure to open says nothing more", &CMERIDOXDownloadDlg::OnConnect,
       {{7, meridox::kErrOpen}}, 0, 0, {}},
      {"search: each port named once, both kinds, in the order tried", &CMERIDOXDownloadDlg::OnSearchAndConnect,
       {{7, meridox::kErrDenied}, {3, meridox::kErrInUse}, {5, meridox::kErrDenied}}, 3, 0,
       {kDenied + L"    COM-Port 7 (/dev/ttyUSB0), Gruppe \"dialout\"\n    COM-Port 5 (/dev/ttyACM0), Gruppe \"uucp\"\n" +
        L"Nehmen Sie Ihr Benutzerkonto in die Gruppen \"dialout\", \"uucp\" auf:\n    sudo usermod -aG dialout,uucp $USER\n"
        L"und melden Sie sich danach ab und wieder an.\n\n" +
        kInUse + L"    COM-Port 3 (/dev/ttyS2)\n" + kEndTheOther}},
      {"search: a device that answers elsewhere, no box", &CMERIDOXDownloadDlg::OnSearchAndConnect,
       {{7, meridox::kErrDenied}, {3, meridox::kErrInUse}}, 3, 9, {}},
      {"search: no group that may use the device, a port the map does not hold", &CMERIDOXDownloadDlg::OnSearchAndConnect,
       {{9, meridox::kErrDenied}, {12, meridox::kErrDenied}}, 12, 0,
       {kDenied + L"    COM-Port 12\n    COM-Port 9 (/dev/ttyUSB2)\n" +
        L"Bitten Sie den Verwalter dieses Rechners, Ihnen Lese- und Schreibzugriff auf das Ger\u00e4t zu geben, und "
        L"melden Sie sich danach ab und wieder an."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The map is rebuilt for each case because the rig persists across the loop. Port 12 is never
    // added, which the last case relies on.
    rig.ports.reading = PortMapReading{true, 0, {}};
    rig.ports.Add(7, true, L"/dev/ttyUSB0");
    rig.ports.Add(3, false, L"/dev/ttyS2");
    rig.ports.Add(5, false, L"/dev/ttyACM0");
    rig.ports.Add(9, false, L"/dev/ttyUSB2");
    GroupedPortMap ports(rig.ports);
    ports.groups = {{L"/dev/ttyUSB0", L"dialout"}, {L"/dev/ttyS2", L"dialout"}, {L"/dev/ttyACM0", L"uucp"}};
    // opened keeps the last port init was called for, so the probe answers only while the device's
    // own port is open.
    int opened = 0;
    rig.device.onInit = [&](int port) {
      opened = port;
      auto it = c.initResults.find(port);
      return it == c.initResults.end() ? 1 : it->second;
    };
    rig.device.onConnected = [&] { return c.devicePort != 0 && rig.device.PortOpen() && opened == c.devicePort ? 1 : 0; };
    Start(&ports);
    dlg->GetSettings().Set(Setting::SelectedCOMPort, c.preferred);
    // OnConnect cases open port 7, the number typed here.
    rig.window.SetText(IDC_COMPORT, L"7");
    // Only boxes shown by the handler are compared, counted from the size before it runs, because
    // the rig keeps earlier ones.
    const std::size_t before = rig.window.MessageBoxes().size();
    ((*dlg).*c.handler)();

    std::vector<std::wstring> boxes;
    const auto all = rig.window.MessageBoxes();
    for (std::size_t i = before; i < all.size(); ++i) {
      boxes.push_back(all[i].text);
      EXPECT_EQ(all[i].caption, L"Tolvarin");
      // Every box is an owned warning with only an OK button, under the caption Tolvarin.
      EXPECT_EQ(all[i].style, static_cast<unsigned>(MsgOk | MsgIconWarning));
      EXPECT_TRUE(all[i].owned);
    }
    EXPECT_EQ(boxes, c.boxes);
    // The status line says what it always says.
    EXPECT_EQ(Statuses().back(), c.devicePort ? Connected(c.devicePort) : kNoDevice);
    rig.window.KillTimer(TIMER_CONNECTION_WATCH);
  }
}

// The download worker's reconnection shows no box: it would hold the worker.
TEST_F(ConnectionTest, TheWorkersReconnectionShowsNoBox) {
  // Even with every port denied, the reconnection for the download returns 0, sets only the status
  // line and leaves the box list empty.
  SetPorts({{7}});
  rig.device.onInit = [](int) { return meridox::kErrDenied; };
  Start();
  EXPECT_EQ(dlg->GetConnection().ReconnectForDownload(7), 0);
  EXPECT_EQ(Statuses().back(), kNoDevice);
  EXPECT_TRUE(rig.window.MessageBoxes().empty());
}

// With the whole UI disabled by the locks, the port lock alone decides the port box and the search
// button after each handler, whatever the handler itself would set.
TEST_F(ConnectionTest, LocksHaveTheLastWord) {
  struct Case {
    const char* name;
    Handler handler;
    bool lockPort;
    bool deviceThere;
  };
  const Case cases[] = {
      {"connected, port free: box and search enabled again", &CMERIDOXDownloadDlg::OnConnect, false, true},
      {"search failed, port locked: box and search stay off", &CMERIDOXDownloadDlg::OnSearchAndConnect, true,
       false},
      {"disconnected, port locked: box and search stay off", &CMERIDOXDownloadDlg::OnDisconnect, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPorts({{4}});
    DeviceOn(c.deviceThere ? 4 : 99);
    Start();
    rig.window.SetText(IDC_COMPORT, L"4");
    ControlLocks locks;
    locks.disableUI = true;
    locks.port = c.lockPort;
    dlg->GetSettings().SetLocks(locks);
    ((*dlg).*c.handler)();
    EXPECT_EQ(rig.window.Enabled(IDC_COMPORT), !c.lockPort);
    EXPECT_EQ(rig.window.Enabled(IDC_SEARCHCONNECT), !c.lockPort);
    rig.window.KillTimer(TIMER_CONNECTION_WATCH);
  }
}

// Only kOk keeps the link. 0, kNotReady and kErrArgument each lead to the full close: command 2,
// session reset 106 and exit, the watch killed and a stop of any download requested.
TEST_F(ConnectionTest, WatchDisconnectsWhenTheDeviceNoLongerAnswers) {
  for (int answer : std::initializer_list<int>{meridox::kOk, 0, meridox::kNotReady, meridox::kErrArgument}) {
    SCOPED_TRACE("probe answer " + std::to_string(answer));
    StartConnected(4);
    // Stop is enabled beforehand so the check below proves the disconnect turns it off.
    rig.window.EnableControl(IDC_STOPDOWNLOAD, true);
    rig.device.onConnected = [answer] { return answer; };
    dlg->OnTimer(TIMER_CONNECTION_WATCH);
    if (answer == meridox::kOk) {
      EXPECT_EQ(Calls(), Lines{kProbe});
      EXPECT_TRUE(Statuses().empty());
      EXPECT_TRUE(rig.window.TimerActive(TIMER_CONNECTION_WATCH));
      EXPECT_EQ(dlg->ConnectedPort(), 4);
      continue;
    }
    EXPECT_EQ(Calls(), (Lines{kProbe, "cmd 2 \"Any \" v=0", "cmd 106 \"Any \" v=0", "exit"}));
    EXPECT_EQ(Statuses(), std::vector<std::wstring>{kDisconnected});
    EXPECT_FALSE(rig.window.TimerActive(TIMER_CONNECTION_WATCH));
    EXPECT_EQ(dlg->ConnectedPort(), 0);
    EXPECT_TRUE(dlg->Download().StopRequested());
    ExpectEnabled(kConnectControls, true);
    ExpectEnabled({IDC_DISCONNECT, IDC_DOWNLOAD, IDC_STOPDOWNLOAD}, false);
  }
}

// A claimed download counts as running, so the tick sends no probe at all and keeps the port, even
// though the device would not answer.
TEST_F(ConnectionTest, WatchLeavesARunningDownloadAlone) {
  StartConnected(4);
  rig.device.onConnected = [] { return 0; };
  dlg->Download().Claim();
  dlg->OnTimer(TIMER_CONNECTION_WATCH);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(dlg->ConnectedPort(), 4);
}

// Trennen leaves the watch running. Its next tick probes the closed library, gets no answer,
// closes once more and then stops the watch.
TEST_F(ConnectionTest, TrennenClosesTheLinkAndTheWatchNoticesTheClosedLibrary) {
  StartConnected(4);
  // The session reset takes the integer as the end of session left it.
  rig.device.onCommand = [](int code, int* value, char*, char*) {
    if (code == meridox::kEndSession) *value = 77;
    return meridox::kOk;
  };
  rig.window.Click(IDC_DISCONNECT);
  EXPECT_EQ(Calls(), (Lines{"cmd 2 \"Any \" v=0", "cmd 106 \"Any \" v=77", "exit"}));
  EXPECT_EQ(Statuses(), std::vector<std::wstring>{kDisconnected});
  EXPECT_EQ(dlg->ConnectedPort(), 0);
  EXPECT_TRUE(dlg->Download().StopRequested());
  EXPECT_TRUE(rig.window.TimerActive(TIMER_CONNECTION_WATCH)) << "the button leaves the watch running";

  // Mark before the tick so the second close is compared on its own.
  Mark();
  dlg->OnTimer(TIMER_CONNECTION_WATCH);
  EXPECT_EQ(Calls(), (Lines{kProbe, "cmd 2 \"Any \" v=0", "cmd 106 \"Any \" v=77", "exit"}));
  EXPECT_FALSE(rig.window.TimerActive(TIMER_CONNECTION_WATCH));
  EXPECT_EQ(Statuses(), std::vector<std::wstring>{kDisconnected});
}

// Stop closes the link as Trennen does, resets the session once more and reconnects to the same
// port. With the device gone that takes six probes. The listed controls keep their states.
TEST_F(ConnectionTest, StopRebuildsTheLinkOnTheSamePort) {
  for (bool deviceStays : {true, false}) {
    SCOPED_TRACE(deviceStays ? "device stays" : "device gone");
    StartConnected(4);
    if (!deviceStays) rig.device.onConnected = [] { return 0; };
    // Whatever the download left: the stop changes none of these.
    const int untouched[] = {IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT, IDC_DISCONNECT, IDC_STOPDOWNLOAD};
    // Stop and the port box are turned on first, so that a change by the stop would show against
    // them.
    rig.window.EnableControl(IDC_STOPDOWNLOAD, true);
    rig.window.EnableControl(IDC_COMPORT, true);
    std::vector<bool> before;
    for (int id : untouched) before.push_back(rig.window.Enabled(id));

    rig.window.Click(IDC_STOPDOWNLOAD);
    Lines close{"cmd 2 \"Any \" v=0", "cmd 106 \"Any \" v=0", "exit", "cmd 106 \"Any \" v=0"};
    EXPECT_EQ(Calls(), close + Attempt(4, deviceStays ? 1 : 6) + (deviceStays ? kFound : kNotFound));
    EXPECT_EQ(Statuses(), (std::vector<std::wstring>{Connecting(4), deviceStays ? Connected(4) : kNoDevice}));
    EXPECT_TRUE(dlg->Download().StopRequested());
    EXPECT_EQ(dlg->ConnectedPort(), deviceStays ? 4 : 0);
    // Of the buttons only Download follows the outcome.
    EXPECT_EQ(rig.window.Enabled(IDC_DOWNLOAD), deviceStays);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(rig.window.Enabled(untouched[i]), before[i]);
  }
}

// The start-up tick kills its own timer and searches only when AutoConnect is set. With the guard
// at 1 a tick does nothing.
TEST_F(ConnectionTest, StartUpTickRunsOnce) {
  struct Case {
    const char* name;
    int autoConnect;
    bool searches;
  };
  for (const Case& c :
       {Case{"search and connect on start-up", 1, true}, Case{"unticked before the tick", 0, false}}) {
    SCOPED_TRACE(c.name);
    SetPorts({{4}});
    DeviceOn(4);
    Start();
    dlg->GetSettings().Set(Setting::AutoConnect, c.autoConnect);
    // The timer is set by hand so the check after the tick proves the handler killed it.
    rig.window.SetTimer(TIMER_STARTUP_CONNECT, 2000);
    dlg->OnTimer(TIMER_STARTUP_CONNECT);
    EXPECT_FALSE(rig.window.TimerActive(TIMER_STARTUP_CONNECT));
    EXPECT_EQ(Calls(), c.searches ? kBegin + Attempt(4, 1) + kFound : Lines{});
    EXPECT_EQ(dlg->ConnectedPort(), c.searches ? 4 : 0);
    // Connected without automatic download: the watch takes over and clears the guard.
    EXPECT_EQ(rig.window.TimerActive(TIMER_CONNECTION_WATCH), c.searches);
    EXPECT_EQ(dlg->GetConnection().StartupTimerDone(), c.searches ? 0 : 1);

    dlg->GetConnection().SetStartupTimerDone(1);
    Mark();
    dlg->OnTimer(TIMER_STARTUP_CONNECT);  // a late tick
    EXPECT_TRUE(Calls().empty());
    rig.window.KillTimer(TIMER_CONNECTION_WATCH);
  }
}

// A tick with an unknown timer id touches neither the device nor the status line.
TEST_F(ConnectionTest, OtherTimersAreIgnored) {
  StartConnected(4);
  dlg->OnTimer(99);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Statuses().empty());
}

// ---- Automatic download: a worker is started, so each case runs on a fixture of its own ----

TEST_F(ConnectionTest, StartUpTickWithAutomaticDownloadSearchesOnceAndStartsOneWorker) {
  SetPorts({{4}});
  DeviceOn(4);
  Start();
  HoldWorkers();
  dlg->GetSettings().Set(Setting::AutoConnect, 1);
  dlg->GetSettings().Set(Setting::AutoDownload, 1);
  // The guard at 0 makes this tick count as the first one.
  dlg->GetConnection().SetStartupTimerDone(0);
  dlg->OnTimer(TIMER_STARTUP_CONNECT);  // the search starts the worker, then OnDownload runs

  Lines search = Calls();
  EXPECT_EQ(search, kBegin + Attempt(4, 1) + kFound);
  EXPECT_EQ(dlg->ConnectedPort(), 4);
  EXPECT_TRUE(dlg->Download().Busy());
  EXPECT_TRUE(dlg->Download().WorkerAlive());
  EXPECT_FALSE(rig.window.Enabled(IDC_DOWNLOAD));
  // With automatic download the watch is not started; the busy download takes its place.
  EXPECT_FALSE(rig.window.TimerActive(TIMER_CONNECTION_WATCH));
  // A second tick adds no calls, so the search and the worker start happen once.
  dlg->OnTimer(TIMER_STARTUP_CONNECT);  // a late tick
  EXPECT_EQ(Calls(), search);
  // FinishWorkers lets the held worker run out and counts the threads that waited; exactly one
  // means a single worker was started.
  EXPECT_EQ(FinishWorkers(), 1u) << "threads that reached the worker's waits";
}

// One parameter set: the handler to run and whether a download is already claimed before it.
struct AutoDownloadCase {
  const char* name;
  Handler handler;
  bool workerRunning;
};

// Each parameter runs on a fixture and rig of its own.
class AutoDownloadTest : public ConnectionFixture, public ::testing::WithParamInterface<AutoDownloadCase> {};

TEST_P(AutoDownloadTest, ConnectingStartsTheDownloadInsteadOfTheWatch) {
  const AutoDownloadCase& c = GetParam();
  SetPorts({{4}});
  DeviceOn(4);
  Start();
  HoldWorkers();
  dlg->GetSettings().Set(Setting::AutoDownload, 1);
  // Claiming first makes the download busy with no worker behind it, so connecting must not start
  // one.
  if (c.workerRunning) dlg->Download().Claim();
  rig.window.SetText(IDC_COMPORT, L"4");
  ((*dlg).*c.handler)();

  EXPECT_EQ(dlg->ConnectedPort(), 4);
  EXPECT_FALSE(rig.window.TimerActive(TIMER_CONNECTION_WATCH));
  EXPECT_TRUE(dlg->Download().Busy());
  // A worker is alive only when no download was claimed before the handler.
  EXPECT_EQ(dlg->Download().WorkerAlive(), !c.workerRunning);
  // The starter disables the button; with a worker running it stays as the connect left it.
  EXPECT_EQ(rig.window.Enabled(IDC_DOWNLOAD), c.workerRunning);
  EXPECT_TRUE(rig.window.Enabled(IDC_DISCONNECT));
  // No thread reaches the gate when the download was already claimed.
  EXPECT_EQ(FinishWorkers(), c.workerRunning ? 0u : 1u) << "threads that reached the worker's waits";
}

// The last argument names each instance after its case, such as
// AfterConnecting/AutoDownloadTest.ConnectingStartsTheDownloadInsteadOfTheWatch/Suchen. Such names
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AfterConnecting, AutoDownloadTest,
    ::testing::Values(AutoDownloadCase{"Verbinden", &CMERIDOXDownloadDlg::OnConnect, false},
                      AutoDownloadCase{"VerbindenWhileAWorkerRuns", &CMERIDOXDownloadDlg::OnConnect, true},
                      AutoDownloadCase{"Suchen", &CMERIDOXDownloadDlg::OnSearchAndConnect, false},
                      AutoDownloadCase{"SuchenWhileAWorkerRuns", &CMERIDOXDownloadDlg::OnSearchAndConnect,
                                       true}),
    [](const ::testing::TestParamInfo<AutoDownloadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvarin::test
