// The download worker against a scripted device, in virtual time, writing real files.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "meridox/Codes.h"
#include "tests/download/DownloadFixture.h"

namespace tolvarin::test {
namespace {

using Strings = std::vector<std::string>;
using WStrings = std::vector<std::wstring>;

const int kFileControls[] = {IDC_SAVEMODE, IDC_FILENAME, IDC_BROWSE, IDC_ADDDATETIME};

TEST(DownloadWorker, ThreeRecordsGoThroughOnePassIntoTheFile) {
  DownloadRig st;
  st.rig.device.records = {"A;1", "B;2", "C;3"};

  EXPECT_EQ(st.Run(), 3u);

  EXPECT_EQ(ReadBytes(st.target), "A;1\r\nB;2\r\nC;3\r\n");
  EXPECT_FALSE(PathExists(st.target + L".tmp"));
  EXPECT_EQ(st.Statuses(), (WStrings{L" Download (1/3)", L" Download (1/3)", L" Download (2/3)", L" Download (3/3)",
                                     L" MERIDOX Speicher wird gel\u00f6scht!",
                                     L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3"}));
  EXPECT_EQ(st.rig.device.Trace(),
            (Strings{"cmd 106 v=0", "connected", "cmd 193 v=200", "cmd 143 v=10", "cmd 152 v=200", "cmd 31 v=1 t1=0",
                     "cmd 211 v=10", "cmd 32 v=1 t1=1", "cmd 211 v=5", "data 1", "data 2", "data 3",
                     "cmd 33 v=1 t1="}));
  // Which buffer each call gets: the scratch buffer is empty, the device name reads "Any".
  const std::vector<DeviceCall> calls = st.rig.device.Calls();
  auto first = [&calls](const std::string& function, int code) {
    for (const DeviceCall& c : calls)
      if (c.function == function && c.code == code) return c;
    DeviceCall none;
    none.buffer = none.text2 = "<not called>";
    return none;
  };
  EXPECT_EQ(first("command", meridox::kResetSession).buffer, "");
  EXPECT_EQ(first("connected", 0).buffer, "Any");
  EXPECT_EQ(first("command", meridox::kAnswerDeadline).buffer, "");
  EXPECT_EQ(first("command", meridox::kRetryLevel).buffer, "Any");
  EXPECT_EQ(first("command", meridox::kRetryLevel).text2, "<null>");
  EXPECT_EQ(first("command", meridox::kOpenTransfer).buffer, "Any");
  EXPECT_EQ(first("command", meridox::kOpenTransfer).text2, "");  // the scratch buffer
  EXPECT_EQ(first("data", 0).buffer, "Any");
  EXPECT_EQ(first("data", 0).one, 1);
  EXPECT_EQ(first("command", meridox::kDeleteMemory).buffer, "Any");
  EXPECT_EQ(first("command", meridox::kDeleteMemory).text2, "");
  EXPECT_EQ(st.rig.clock.Sleeps(), (std::vector<unsigned>{1000, 10, 10, 10, 500}));
  // Each text is shown when its step is reached: the progress after each record, the deletion
  // before the device is asked to delete, the outcome after it.
  EXPECT_TRUE(st.rig.callLog.InOrder({L"cmd 32", CallLog::Status(L" Download (1/3)"), L"data 1",
                                      CallLog::Status(L" Download (1/3)"), L"data 2", CallLog::Status(L" Download (2/3)"),
                                      L"data 3", CallLog::Status(L" Download (3/3)"),
                                      CallLog::Status(L" MERIDOX Speicher wird gel\u00f6scht!"), L"cmd 33",
                                      CallLog::Status(L" Download abgeschlossen!")}));

  EXPECT_TRUE(st.rig.window.Enabled(IDC_DOWNLOAD));
  EXPECT_FALSE(st.rig.window.Enabled(IDC_STOPDOWNLOAD));
  EXPECT_FALSE(st.rig.window.Enabled(IDC_PROGRESS));
  EXPECT_EQ(st.rig.window.Control(IDC_PROGRESS).position, 0);
  EXPECT_EQ(st.rig.window.Control(IDC_PROGRESS).rangeUpper, 3);
  for (int id : kFileControls) EXPECT_TRUE(st.rig.window.Enabled(id)) << id;
  EXPECT_EQ(st.rig.window.Timers(), (std::map<int, unsigned>{{TIMER_CONNECTION_WATCH, 2000}}));
  EXPECT_EQ(st.dlg->GetConnection().StartupTimerDone(), 0);
  EXPECT_FALSE(st.dlg->Download().Busy());
  EXPECT_TRUE(st.rig.window.MessageBoxes().empty());
}

TEST(DownloadWorker, ControlsAreHeldWhileTheTransferRuns) {
  DownloadRig st;
  st.HoldRecords(2);
  st.rig.window.SetTimer(TIMER_CONNECTION_WATCH, 2000);
  st.dlg->GetConnection().SetStartupTimerDone(1);
  st.rig.device.onData = [&](int index, char* record) {
    EXPECT_TRUE(st.dlg->Download().Busy());
    EXPECT_FALSE(st.rig.window.TimerActive(TIMER_CONNECTION_WATCH)) << "the watch would probe mid-transfer";
    EXPECT_TRUE(st.rig.window.Enabled(IDC_STOPDOWNLOAD));
    EXPECT_TRUE(st.rig.window.Enabled(IDC_PROGRESS));
    for (int id : kFileControls) EXPECT_FALSE(st.rig.window.Enabled(id)) << id;
    return Deliver(st.rig.device.records, index, record);
  };

  EXPECT_EQ(st.Run(), 2u);
  EXPECT_EQ(st.RequestedRecords(), (std::vector<int>{1, 2}));
}

TEST(DownloadWorker, EveryRecordIsOneLineOfItsBytesBoundedByTheBuffer) {
  DownloadRig st;
  // An empty record, bytes that are no text, a record of the longest size, and a device that
  // fills the whole buffer without an end: that one is cut at 511 bytes.
  const std::string odd("\x01;\xe4;\xff", 5);
  const std::string longest(511, 'x');
  st.rig.device.records = {"", odd, longest, "unused"};
  st.rig.device.onData = [&](int index, char* record) {
    if (index == 4) {
      std::memset(record, 'y', 512);
      return 1;
    }
    return Deliver(st.rig.device.records, index, record);
  };

  EXPECT_EQ(st.Run(), 4u);
  EXPECT_EQ(ReadBytes(st.target), "\r\n" + odd + "\r\n" + longest + "\r\n" + std::string(511, 'y') + "\r\n");
}

// Only a device that answers the count with none is empty. One that does not answer before its
// count (switched off, the cable pulled) may hold every record: the link is built anew as for a
// record lost on the line, and a run that never gets the count ends as not complete.
TEST(DownloadWorker, NothingToFetchIsOnlyAnAnsweredCountOfNone) {
  struct Case {
    const char* name;
    std::function<void(ScriptedDevice&)> script;
    DownloadResult outcome;  // what the station's exit status and the journal read
    std::wstring status;
    bool downloadEnabled;
    std::size_t counts;  // kOpenTransfer calls
  };
  auto silentFor = [](int probes) {
    return [probes](ScriptedDevice& d) {
      auto left = std::make_shared<int>(probes);
      d.onConnected = [left] { return (*left)-- > 0 ? 0 : 1; };
    };
  };
  auto countLostFor = [](int passes) {
    return [passes](ScriptedDevice& d) {
      auto left = std::make_shared<int>(passes);
      d.onCommand = [left, &d](int code, int* value, char*, char*) -> int {
        if (code != meridox::kOpenTransfer) return meridox::kOk;
        if ((*left)-- > 0) return 0;
        *value = static_cast<int>(d.records.size());
        return meridox::kOk;
      };
    };
  };
  const Case cases[] = {
      {"no records", [](ScriptedDevice& d) { d.records.clear(); }, DownloadResult::NoRecords,
       L" Keine Daten vorhanden. Verbunden mit MERIDOX an COM-Port 3", false, 1},
      {"silent at the first probe, then back", silentFor(1), DownloadResult::Complete,
       L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3", true, 1},
      {"silent from the first probe on", silentFor(1000), DownloadResult::NotComplete,
       L" Download nicht abgeschlossen (0/0)! - MERIDOX nicht Verbunden.", false, 0},
      {"the count lost once", countLostFor(1), DownloadResult::Complete,
       L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3", true, 2},
      // Four passes in a row without a record end the run.
      {"the count never answered", countLostFor(1000), DownloadResult::NotComplete,
       L" Download nicht abgeschlossen (0/0)! - Verbunden mit MERIDOX an COM-Port 3", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.HoldRecords(3);
    WriteBytes(st.target, "old\r\n");  // the question is answered Yes: overwrite
    c.script(st.rig.device);

    const bool complete = c.outcome == DownloadResult::Complete;
    EXPECT_EQ(st.Run(), complete ? 3u : 0u);

    EXPECT_EQ(st.LastStatus(), c.status);
    EXPECT_EQ(st.rig.window.Enabled(IDC_DOWNLOAD), c.downloadEnabled);
    EXPECT_EQ(st.CommandCalls(meridox::kOpenTransfer).size(), c.counts);
    EXPECT_FALSE(PathExists(st.target + L".tmp"));
    if (!complete) {
      EXPECT_EQ(ReadBytes(st.target), "old\r\n");
      EXPECT_TRUE(st.RequestedRecords().empty());
      EXPECT_TRUE(st.CommandCalls(meridox::kDeleteMemory).empty());
    } else {
      EXPECT_EQ(ReadBytes(st.target), Lines(1, 3));
    }
    ASSERT_TRUE(st.dlg->Download().LastOutcome());
    EXPECT_EQ(st.dlg->Download().LastOutcome()->result, c.outcome);
  }
}

TEST(DownloadWorker, AFailedRecordIsFetchedAgainAfterReconnecting) {
  DownloadRig st;
  st.HoldRecords(10);
  bool failed = false;
  st.rig.device.onData = [&](int index, char* record) {
    if (index == 4 && !failed) {
      failed = true;
      return 0;
    }
    if (index == 5) {
      // The resumed pass runs with the controls of a transfer, although ConnectToPort enabled
      // the download button.
      EXPECT_FALSE(st.rig.window.Enabled(IDC_DOWNLOAD));
      for (int id : kFileControls) EXPECT_FALSE(st.rig.window.Enabled(id)) << id;
    }
    return Deliver(st.rig.device.records, index, record);
  };

  EXPECT_EQ(st.Run(), 10u);

  EXPECT_EQ(ReadBytes(st.target), Lines(1, 10));
  EXPECT_EQ(st.CommandTexts(meridox::kRetryLevel), (Strings{"0", "50"}));
  EXPECT_EQ(st.CommandTexts(meridox::kOpenTransfer), (Strings{"1", "4"}));
  // The new pass first asks for the last record written again: the same device must give it.
  EXPECT_EQ(st.RequestedRecords(), (std::vector<int>{1, 2, 3, 4, 3, 4, 5, 6, 7, 8, 9, 10}));

  // Between the failed request and the new pass: the link closed, ConnectToPort, and the new
  // session's reset and probe.
  Strings trace = st.rig.device.Trace();
  auto failure = std::find(trace.begin(), trace.end(), "data 4");
  ASSERT_NE(failure, trace.end());
  auto nextPass = std::find(failure, trace.end(), "cmd 193 v=200");
  EXPECT_EQ(Strings(failure + 1, nextPass),
            (Strings{"cmd 2 v=0", "cmd 106 v=0", "exit",                                           // closed
                     "cmd 106 v=0", "exit", "init 3", "connected", "cmd 123 v=0", "cmd 131 v=0",  // ConnectToPort
                     "cmd 106 v=5", "connected"}));                                                // new session
  WStrings statuses = st.Statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), L" Verbunden mit MERIDOX an COM-Port 3"), statuses.end());
  EXPECT_EQ(statuses.back(), L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3");
  EXPECT_EQ(st.SleepsOf(1000), 4u);  // before the first probe, two around closing, one before the new session
  // The reconnection tells the user before it opens the port, and the resumed pass shows its
  // progress from the record that failed.
  EXPECT_TRUE(st.rig.callLog.InOrder({L"data 4", L"cmd 2", CallLog::Status(L" Verbindungsaufbau mit MERIDOX an COM-Port 3"),
                                      L"init 3", L"connected", CallLog::Status(L" Verbunden mit MERIDOX an COM-Port 3"),
                                      L"cmd 123", L"cmd 32 v=1 t1=4", CallLog::Status(L" Download (4/10)"), L"data 4"}));
}

TEST(DownloadWorker, TwentyFiveNotReadyAnswersInARowInterruptThePass) {
  struct Case {
    const char* name;
    std::map<int, int> notReady;  // record -> answers "not ready" when it is first asked for
    Strings retryLevels;
    Strings startIndexes;
  };
  const Case cases[] = {
      {"24 keep the pass", {{2, 24}}, {"0"}, {"1"}},
      {"24 before each of two records", {{2, 24}, {3, 24}}, {"0"}, {"1"}},
      {"25 interrupt it", {{2, 25}}, {"0", "50"}, {"1", "2"}},
      {"25 in a later pass as well", {{2, 25}, {4, 25}}, {"0", "50", "100"}, {"1", "2", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.HoldRecords(5);
    std::map<int, int> remaining = c.notReady;
    st.rig.device.onData = [&](int index, char* record) -> int {
      if (remaining[index] > 0) {
        --remaining[index];
        return meridox::kNotReady;
      }
      return Deliver(st.rig.device.records, index, record);
    };

    EXPECT_EQ(st.Run(), 5u);

    EXPECT_EQ(st.CommandTexts(meridox::kRetryLevel), c.retryLevels);
    EXPECT_EQ(st.CommandTexts(meridox::kOpenTransfer), c.startIndexes);
    int answers = 0;
    for (const auto& entry : c.notReady) answers += entry.second;
    EXPECT_EQ(st.SleepsOf(200), static_cast<std::size_t>(answers));
    EXPECT_EQ(ReadBytes(st.target), Lines(1, 5));
  }
}

TEST(DownloadWorker, TheRetryLevelTextStopsAtFiveHundred) {
  DownloadRig st;
  st.HoldRecords(12);
  std::map<int, bool> failed;
  // Every record from 2 on fails once: eleven interrupted passes.
  st.rig.device.onData = [&](int index, char* record) {
    if (index >= 2 && !failed[index]) {
      failed[index] = true;
      return 0;
    }
    return Deliver(st.rig.device.records, index, record);
  };

  EXPECT_EQ(st.Run(), 12u);
  EXPECT_EQ(st.CommandTexts(meridox::kRetryLevel),
            (Strings{"0", "50", "100", "150", "200", "250", "300", "350", "400", "450", "500", "500"}));
  EXPECT_EQ(ReadBytes(st.target), Lines(1, 12));
}

TEST(DownloadWorker, TheFourthFailedReconnectionEndsTheRun) {
  struct Case {
    int failedReconnections;
    unsigned result;
    std::wstring status;
  };
  const Case cases[] = {
      {3, 10u, L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3"},
      {4, 0u, L" Download nicht abgeschlossen (3/10)! - MERIDOX nicht Verbunden."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failedReconnections);
    DownloadRig st;
    st.HoldRecords(10);
    bool lost = false;
    int refusals = c.failedReconnections;
    st.rig.device.onData = [&](int index, char* record) {
      if (index == 4 && !lost) {
        lost = true;
        return 0;
      }
      return Deliver(st.rig.device.records, index, record);
    };
    st.rig.device.onInit = [&](int) {
      if (refusals == 0) return 1;
      --refusals;
      return 0;
    };

    EXPECT_EQ(st.Run(), c.result);

    EXPECT_EQ(st.Count("init 3"), std::min(c.failedReconnections + 1, 4));
    EXPECT_EQ(st.LastStatus(), c.status);
    if (c.result == 0) {
      EXPECT_FALSE(PathExists(st.target));
      EXPECT_FALSE(PathExists(st.target + L".tmp"));
      EXPECT_FALSE(st.rig.device.PortOpen());
      EXPECT_EQ(st.rig.device.Trace().back(), "exit");
      EXPECT_EQ(st.dlg->ConnectedPort(), 0);
      for (int id : {IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT}) EXPECT_TRUE(st.rig.window.Enabled(id)) << id;
      for (int id : {IDC_DISCONNECT, IDC_DOWNLOAD, IDC_STOPDOWNLOAD}) EXPECT_FALSE(st.rig.window.Enabled(id)) << id;
      EXPECT_TRUE(st.rig.window.Timers().empty());
    } else {
      EXPECT_EQ(ReadBytes(st.target), Lines(1, 10));
      EXPECT_TRUE(st.rig.window.TimerActive(TIMER_CONNECTION_WATCH));
    }
  }
}

TEST(DownloadWorker, TheFourthPassInARowWithoutARecordEndsTheRun) {
  // The first pass breaks at a record; then each later pass breaks at the record due as often
  // as the case says, as a device does that answers every new pass but spoils the resumed stream.
  struct Case {
    const char* name;
    std::map<int, int> fruitless;  // record -> passes after the first break that fail at it
    unsigned result;
    std::wstring status;
    int passes;
  };
  const Case cases[] = {
      {"three fruitless passes are tolerated", {{4, 3}}, 10u,
       L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3", 5},
      {"the fourth ends the run", {{4, 4}}, 0u,
       L" Download nicht abgeschlossen (3/10)! - Verbunden mit MERIDOX an COM-Port 3", 5},
      {"a record in between starts the count anew", {{4, 3}, {6, 3}}, 10u,
       L" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 3", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.HoldRecords(10);
    std::map<int, int> breaks;
    for (const auto& [index, passes] : c.fruitless) breaks[index] = passes + 1;  // and the first break
    int written = 0;
    st.rig.device.onData = [&](int index, char* record) {
      // Only the record due breaks: the resumed pass's look at the last record written succeeds.
      if (index == written + 1 && breaks[index] > 0) {
        --breaks[index];
        return 0;
      }
      written = std::max(written, index);
      return Deliver(st.rig.device.records, index, record);
    };

    EXPECT_EQ(st.Run(), c.result);

    EXPECT_EQ(st.CommandCalls(meridox::kOpenTransfer).size(), static_cast<std::size_t>(c.passes));
    EXPECT_EQ(st.LastStatus(), c.status);
    if (c.result == 0) {
      // The device keeps its records and the target was never written.
      EXPECT_TRUE(st.CommandCalls(meridox::kDeleteMemory).empty());
      EXPECT_FALSE(PathExists(st.target));
      EXPECT_FALSE(PathExists(st.target + L".tmp"));
    } else {
      EXPECT_EQ(ReadBytes(st.target), Lines(1, 10));
    }
  }
}

TEST(DownloadWorker, AStopLeavesTheTargetAndTheDeviceMemoryAlone) {
  struct Case {
    int stopAfter;  // records delivered when the user stops
    unsigned result;
    std::string file;
    WStrings statusesAfterTheStop;  // from the stop handler's reconnection on
  };
  const std::wstring reconnected = L" Verbunden mit MERIDOX an COM-Port 3";
  // A stop after the last record comes too late: the transfer is complete and the memory
  // deleted, but no final status replaces the stop handler's.
  const Case cases[] = {{2, 0u, "old\r\n", {reconnected}},
                        {5, 5u, Lines(1, 5), {reconnected, L" MERIDOX Speicher wird gel\u00f6scht!"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAfter);
    DownloadRig st;
    st.HoldRecords(5);
    WriteBytes(st.target, "old\r\n");
    // The user stops once record stopAfter is saved in the temporary file: the handler runs as
    // the user-interface thread would, while the worker is between two records.
    st.files->onRecordWritten = [&](int n) {
      if (n == c.stopAfter) st.dlg->OnStopDownload();
    };

    EXPECT_EQ(st.Run(), c.result);

    EXPECT_EQ(ReadBytes(st.target), c.file);
    EXPECT_FALSE(PathExists(st.target + L".tmp"));
    EXPECT_EQ(static_cast<int>(st.RequestedRecords().size()), c.stopAfter);
    EXPECT_EQ(st.CommandCalls(meridox::kDeleteMemory).size(), c.result ? 1u : 0u);
    WStrings statuses = st.Statuses();
    auto handler = std::find(statuses.begin(), statuses.end(), L" Verbindungsaufbau mit MERIDOX an COM-Port 3");
    ASSERT_NE(handler, statuses.end());
    EXPECT_EQ(WStrings(handler + 1, statuses.end()), c.statusesAfterTheStop);
    EXPECT_TRUE(st.rig.window.TimerActive(TIMER_CONNECTION_WATCH));
    EXPECT_FALSE(st.dlg->Download().Busy());
  }
}

// The user stops or disconnects while the worker is building the link anew after a lost record
// (the worker has set the connected port to 0 for its attempt). The handler's state stands: the
// stop connects again on the download's port, and the worker's attempt gives way at once
// instead of probing on and writing its own outcome over the handler's.
TEST(DownloadWorker, AStopOrDisconnectWhileTheWorkerReconnectsStands) {
  struct Case {
    const char* name;
    void (CMERIDOXDownloadDlg::*handler)();
    WStrings statusesFromTheHandler;
    int port;
  };
  const Case cases[] = {
      {"stop", &CMERIDOXDownloadDlg::OnStopDownload,
       {L" Verbindungsaufbau mit MERIDOX an COM-Port 3", L" Verbunden mit MERIDOX an COM-Port 3"}, 3},
      {"disconnect", &CMERIDOXDownloadDlg::OnDisconnect, {L" MERIDOX nicht verbunden."}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.HoldRecords(5);
    WriteBytes(st.target, "old\r\n");
    bool lost = false;
    std::size_t handlerAt = 0;  // statuses written before the handler ran
    st.rig.device.onData = [&](int index, char* record) {
      if (index == 3 && !lost) {
        lost = true;
        return 0;
      }
      return Deliver(st.rig.device.records, index, record);
    };
    bool reopened = false;  // the worker's reconnection has opened the port
    st.rig.device.afterCall = [&](const DeviceCall& call) { reopened = reopened || (lost && call.function == "init"); };
    st.rig.clock.onSleep = [&](unsigned) {
      // The worker waits for the device before its first probe.
      if (reopened && handlerAt == 0) {
        handlerAt = st.Statuses().size();
        EXPECT_EQ(st.dlg->ConnectedPort(), 0);
        (st.dlg.get()->*c.handler)();
      }
    };

    EXPECT_EQ(st.Run(), 0u);

    ASSERT_NE(handlerAt, 0u);
    EXPECT_EQ(ReadBytes(st.target), "old\r\n");
    EXPECT_TRUE(st.CommandCalls(meridox::kDeleteMemory).empty());
    WStrings statuses = st.Statuses();
    EXPECT_EQ(WStrings(statuses.begin() + static_cast<std::ptrdiff_t>(handlerAt), statuses.end()),
              c.statusesFromTheHandler);
    EXPECT_EQ(st.dlg->ConnectedPort(), c.port);
    EXPECT_EQ(st.rig.device.PortOpen(), c.port != 0);
    EXPECT_EQ(st.rig.window.Enabled(IDC_DISCONNECT), c.port != 0);
    EXPECT_EQ(st.rig.window.TimerActive(TIMER_CONNECTION_WATCH), c.port != 0);
    EXPECT_FALSE(st.dlg->Download().Busy());
  }
}

// The records are saved; a device that does not confirm the deletion of its memory may still
// hold them, and the user is told so rather than shown success alone.
TEST(DownloadWorker, ADeletionTheDeviceDoesNotConfirmIsReported) {
  DownloadRig st;
  st.rig.device.records = {"A;1", "B;2"};
  st.rig.device.onCommand = [](int code, int* value, char*, char*) {
    if (code == meridox::kOpenTransfer) *value = 2;  // the record count
    return code == meridox::kDeleteMemory ? 0 : meridox::kOk;
  };

  EXPECT_EQ(st.Run(), 2u);

  EXPECT_EQ(ReadBytes(st.target), "A;1\r\nB;2\r\n");
  std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"nicht best\u00e4tigt"), std::wstring::npos);
  EXPECT_EQ(boxes[0].style & MsgIconWarning, static_cast<unsigned>(MsgIconWarning));
  // The box answers the deletion that was asked for, and comes before the final status.
  EXPECT_TRUE(st.rig.callLog.InOrder({CallLog::Status(L" MERIDOX Speicher wird gel\u00f6scht!"), L"cmd 33",
                                      CallLog::Box(boxes[0].text), CallLog::Status(L" Download abgeschlossen!")}));
}

TEST(DownloadWorker, TheProgressBarTakesTheWholeCount) {
  DownloadRig st;
  st.rig.device.onCommand = [](int code, int* value, char*, char*) {
    if (code == meridox::kOpenTransfer) *value = 70000;
    return meridox::kOk;
  };
  st.rig.device.onData = [&](int, char* record) {
    std::strcpy(record, "x");
    st.dlg->Download().RequestStop();  // the user stops during the first record
    return 1;
  };

  EXPECT_EQ(st.Run(), 0u);

  EXPECT_EQ(st.rig.window.Control(IDC_PROGRESS).rangeLower, 0);
  EXPECT_EQ(st.rig.window.Control(IDC_PROGRESS).rangeUpper, 70000);
  EXPECT_EQ(st.Statuses().front(), L" Download (1/70000)");
}

// The starters, on a real worker thread: the device holds the worker inside its first record
// until the test lets it go.
TEST(DownloadWorker, OnlyOneWorkerRunsHoweverOftenDownloadIsPressed) {
  DownloadRig st;
  st.HoldRecords(2);
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  st.rig.device.onData = [&](int index, char* record) {
    if (index == 1) {
      std::unique_lock lock(mutex);
      inside = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
    return Deliver(st.rig.device.records, index, record);
  };

  // Twice at once: the second press comes before the worker has even begun. A stop left from
  // before the start is cleared by the starter, not obeyed.
  st.dlg->Download().RequestStop();
  st.rig.window.Click(IDC_DOWNLOAD);
  st.rig.window.Click(IDC_DOWNLOAD);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  EXPECT_TRUE(st.dlg->Download().Busy());
  EXPECT_FALSE(st.rig.window.Enabled(IDC_DOWNLOAD));
  st.dlg->OnDownload();  // and once more while it transfers
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();

  // The worker's last act is to hand itself to the user-interface thread for collecting.
  ASSERT_TRUE(st.CollectWorker());
  EXPECT_EQ(st.CommandCalls(meridox::kOpenTransfer).size(), 1u);
  EXPECT_EQ(st.RequestedRecords(), (std::vector<int>{1, 2}));
  EXPECT_EQ(ReadBytes(st.target), Lines(1, 2));
  EXPECT_FALSE(st.dlg->Download().Busy());
}

// A device swapped in while the worker reconnects: another device (other records, or another
// count) must neither have its first records skipped nor its memory deleted. The target stays
// as it was, the user is told, and both devices keep their records.
TEST(DownloadWorker, AnotherDeviceAfterTheReconnectionEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> second;  // the device that answers after the reconnection
    bool completes;
  };
  std::vector<std::string> same, otherRecords, moreRecords;
  for (int i = 1; i <= 6; ++i) {
    same.push_back("R" + std::to_string(i));
    otherRecords.push_back("B" + std::to_string(i));
  }
  moreRecords = same;
  moreRecords.push_back("R7");
  const Case cases[] = {
      {"the same device", same, true},
      {"another device with as many records", otherRecords, false},
      {"a device with another count", moreRecords, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig st;
    st.HoldRecords(6);
    bool swapped = false;
    st.rig.device.onData = [&](int index, char* record) {
      if (index == 4 && !swapped) {
        swapped = true;
        st.rig.device.records = c.second;  // the link is lost and another device is plugged in
        return 0;
      }
      return Deliver(st.rig.device.records, index, record);
    };

    EXPECT_EQ(st.Run(), c.completes ? 6u : 0u);

    std::vector<MessageBoxCall> boxes = st.rig.window.MessageBoxes();
    if (c.completes) {
      EXPECT_EQ(ReadBytes(st.target), Lines(1, 6));
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(st.CommandCalls(meridox::kDeleteMemory).size(), 1u);
    } else {
      EXPECT_FALSE(PathExists(st.target));
      EXPECT_FALSE(PathExists(st.target + L".tmp"));
      EXPECT_TRUE(st.CommandCalls(meridox::kDeleteMemory).empty()) << "neither memory may be deleted";
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes[0].text.find(L"ein MERIDOX mit anderen Daten"), std::wstring::npos);
      EXPECT_EQ(st.LastStatus(), L" Download nicht abgeschlossen (3/6)! - Verbunden mit MERIDOX an COM-Port 3");
      // Nothing fetched after the check: at most the last record written, asked for again.
      std::vector<int> requested = st.RequestedRecords();
      auto failed = std::find(requested.begin(), requested.end(), 4);
      ASSERT_NE(failed, requested.end());
      EXPECT_LE(requested.end() - failed - 1, 1);
      if (requested.back() != 4) {
        EXPECT_EQ(requested.back(), 3);
      }
    }
  }
}

// A resumed pass whose kOpenTransfer fails is interrupted like any other; when no pass gets a
// count again, the run's numbers are the record that was due and the count the device reported,
// not the placeholder of a failed pass.
TEST(DownloadWorker, AResumedPassWithoutACountReportsTheRecordDueAndTheLastCount) {
  DownloadRig st;
  st.HoldRecords(10);
  bool lost = false;
  st.rig.device.onData = [&](int index, char* record) {
    if (index == 4 && !lost) {
      lost = true;
      return 0;
    }
    return Deliver(st.rig.device.records, index, record);
  };
  st.rig.device.onCommand = [&](int code, int* value, char*, char*) -> int {
    if (code != meridox::kOpenTransfer) return meridox::kOk;
    if (lost) return 0;  // the resumed pass gets no count
    *value = 10;
    return meridox::kOk;
  };

  EXPECT_EQ(st.Run(), 0u);

  EXPECT_EQ(st.CommandTexts(meridox::kOpenTransfer), (Strings{"1", "4", "4", "4", "4"}));
  EXPECT_EQ(st.LastStatus(), L" Download nicht abgeschlossen (3/10)! - Verbunden mit MERIDOX an COM-Port 3");
  EXPECT_FALSE(PathExists(st.target));
  EXPECT_TRUE(st.CommandCalls(meridox::kDeleteMemory).empty());
}

// The setting boxes stay usable while a download runs: the user-interface thread writes the
// settings while the worker reads them. A box changed during the transfer counts for the steps
// still to come: memory deletion is decided after the last record.
TEST(DownloadWorker, TheSettingBoxesMayChangeWhileTheWorkerReadsThem) {
  for (bool untick : {false, true}) {
    SCOPED_TRACE(untick ? "deletion unticked during the transfer" : "boxes left alone");
    DownloadRig st;
    st.rig.window.SetCheck(IDC_DELETEMEMORY, 1);
    st.HoldRecords(3);
    st.rig.device.onData = [&](int index, char* record) {
      if (index == 2 && untick) st.rig.window.Click(IDC_DELETEMEMORY);
      return Deliver(st.rig.device.records, index, record);
    };
    EXPECT_EQ(st.Run(), 3u);
    EXPECT_EQ(st.CommandCalls(meridox::kDeleteMemory).size(), untick ? 0u : 1u);
    EXPECT_EQ(ReadBytes(st.target), Lines(1, 3));
  }

  // The user clicking away on the user-interface thread while the worker runs on its own, with
  // nothing in between to order the two: the program must stay sound (a data race here is
  // what the thread sanitizer build reports).
  DownloadRig st;
  st.HoldRecords(40);
  st.rig.device.onData = [&](int index, char* record) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return Deliver(st.rig.device.records, index, record);
  };
  st.rig.window.Click(IDC_DOWNLOAD);
  int clicks = 0;
  ASSERT_TRUE(st.CollectWorker([&] {
    for (int id : {IDC_DELETEMEMORY, IDC_APPEND, IDC_ADDDATETIME, IDC_AUTOCONNECT}) {
      st.rig.window.Click(id);
      ++clicks;
    }
  }));
  EXPECT_GT(clicks, 0);
  // Every setting ends as its box shows it.
  const std::pair<int, Setting> boxes[] = {
      {IDC_DELETEMEMORY, Setting::DeleteMemory},
      {IDC_APPEND, Setting::AppendDataInFile},
      {IDC_ADDDATETIME, Setting::AddDateTime},
  };
  for (const auto& [id, setting] : boxes) EXPECT_EQ(st.dlg->GetSettings().Get(setting), st.rig.window.Control(id).check) << id;
  EXPECT_FALSE(st.dlg->Download().Busy());
}

// Closing the window while a download runs stops it and ends the dialog only once the worker
// has gone: the worker never touches a destroyed dialog, the target is untouched and the device
// keeps its records.
TEST(DownloadWorker, ClosingTheWindowStopsTheDownloadAndWaitsForTheWorker) {
  DownloadRig st;
  st.HoldRecords(3);
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  st.rig.device.onData = [&](int index, char* record) {
    if (index == 2) {
      std::unique_lock lock(mutex);
      inside = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
    return Deliver(st.rig.device.records, index, record);
  };

  st.rig.window.Click(IDC_DOWNLOAD);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  st.dlg->OnSysCommand(SysCommandClose);
  EXPECT_FALSE(st.rig.window.Ended()) << "the dialog must outlive its worker";
  EXPECT_TRUE(st.dlg->Download().StopRequested());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();

  ASSERT_TRUE(st.CollectWorker());
  int result = 0;
  EXPECT_TRUE(st.rig.window.Ended(&result));
  EXPECT_EQ(result, ResultCancel);
  EXPECT_FALSE(std::filesystem::exists(st.target + L".tmp"));
  EXPECT_FALSE(std::filesystem::exists(st.target)) << "an incomplete transfer writes no target";
  EXPECT_TRUE(st.CommandCalls(meridox::kDeleteMemory).empty()) << "the device memory is kept";
}

}  // namespace
}  // namespace tolvarin::test
