// The download worker: fetches every record of the connected device into the temporary file,
// resumes an interrupted transfer by reconnecting and continuing at the next record, and
// replaces the output file only when every record has arrived.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/Text.h"
#include "device/Connection.h"
#include "download/DownloadRun.h"
#include "download/DownloadSession.h"
#include "export/AutoWrap.h"
#include "export/WorkbookExport.h"
#include "meridox/Codes.h"
#include "platform/StopDeadline.h"
#include "platform/System.h"
#include "res/resource.h"
#include "settings/Settings.h"
#include "ui/Window.h"

namespace tolvarin {

namespace {

// Where the worker goes after a pass or a reconnection.
enum class Next { Pass, Interrupted, Finish };

constexpr int kNotReadyLimit = 25;             // answers "not ready" in a row that end a pass
constexpr int kMaxRetryLevel = 10;             // interrupted passes the retry level counts at most
constexpr int kToleratedReconnectionFailures = 3;  // per run; the next one ends it
// Passes in a row that bring no record are tolerated as failed reconnections are: a device that
// answers every new pass but never delivers the record due would otherwise keep the worker
// reconnecting for good.
constexpr int kToleratedFruitlessPasses = kToleratedReconnectionFailures;

constexpr wchar_t kOtherDevice[] =
    L"Nach dem Wiederverbinden hat sich ein MERIDOX mit anderen Daten gemeldet. Der Download wurde abgebrochen: "
    L"die Zieldatei bleibt unver\u00e4ndert, und kein Speicher wird gel\u00f6scht. Bitte schlie\u00dfen Sie das "
    L"Ger\u00e4t wieder an, von dem der Download begonnen hat, und laden Sie erneut herunter.";
constexpr wchar_t kDeletionNotConfirmed[] =
    L"Die Daten sind vollst\u00e4ndig gespeichert, aber der MERIDOX hat das L\u00f6schen seines Speichers nicht "
    L"best\u00e4tigt. Noch vorhandene Daten werden beim n\u00e4chsten Download erneut \u00fcbertragen.";

template <std::size_t N>
void WriteDecimal(char (&text)[N], int value) {
  std::snprintf(text, N, "%u", static_cast<unsigned>(value));
}

// The records that arrived before the transfer ended: one count for the status and the journal.
int ArrivedCount(const DownloadRun& run) { return std::max(run.nextIndex - 1, 0); }

// What the run achieved, for the journal and for a station without a window. finalStatus is the
// status line's last text.
DownloadOutcome OutcomeOf(const DownloadRun& run, bool stopped, const std::wstring& finalStatus) {
  DownloadOutcome outcome;
  outcome.time = run.startTime;
  outcome.port = run.rememberedPort;
  outcome.reported = std::max(run.reportedCount, 0);
  outcome.fetched = ArrivedCount(run);
  outcome.target = run.targetName;
  // A stop that ended the wait for another writer's file is a stop like any other: the station's
  // exit code says so too.
  if (!run.started && !run.stoppedWaiting) {
    outcome.result = DownloadResult::NotStarted;
    outcome.reason = run.notice.empty() ? finalStatus : run.notice;
  } else if (run.complete) {
    outcome.result = DownloadResult::Complete;
    outcome.written = outcome.fetched;
  } else if (run.empty) {
    outcome.result = DownloadResult::NoRecords;
  } else {
    outcome.result = stopped ? DownloadResult::Stopped : DownloadResult::NotComplete;
  }
  return outcome;
}

// What the steps after the transfer did.
struct AfterTransfer {
  MemoryDeletion deletion = MemoryDeletion::No;
  ExportResult exported = ExportResult::None;
  bool savedLineFinal = false;  // the journal's line after the replacement told everything
};

}  // namespace

// The worker's steps, each on the session and the run.
struct DownloadSession::Steps {
  static void EnableFileControls(DownloadSession& session, bool enable) {
    for (int id : {IDC_SAVEMODE, IDC_FILENAME, IDC_BROWSE, IDC_ADDDATETIME}) session.m_window.EnableControl(id, enable);
  }

  static void ShowProgressText(DownloadSession& session, const DownloadRun& run) {
    // Once a stop is asked for, the status line belongs to the stop or disconnect handler.
    if (session.m_stopRequested) return;
    session.m_host.SetStatus(FormatStatus(L" Download (%i/%i)", run.nextIndex, run.recordCount));
  }

  // After a reconnection: the device reports the same number of records and gives the last
  // record written once more, byte for byte. Another device (or a device whose memory changed)
  // ends the run with the target unchanged and both memories kept; a failing request is an
  // interrupted pass like any other.
  static Next CheckSameDevice(DownloadSession& session, DownloadRun& run) {
    if (run.recordCount == run.reportedCount) {
      char record[sizeof run.record] = {};
      for (int notReady = 0; notReady < kNotReadyLimit; ++notReady) {
        int answer = session.m_connection.Device().GetData(session.m_connection.DeviceName(), 1, run.nextIndex - 1, record);
        if (answer == meridox::kNotReady) {
          session.m_clock.Sleep(200);
          continue;
        }
        if (answer != meridox::kOk) return Next::Interrupted;
        record[sizeof record - 1] = '\0';
        if (std::strcmp(record, run.lastRecord) == 0) return Next::Pass;
        break;
      }
    }
    run.otherDevice = true;
    // The count of the device the records came from, for the final status.
    run.recordCount = run.reportedCount;
    return Next::Finish;
  }

  // The session's settings and the transfer opened at the next record due: the device's count is
  // in run.recordCount when the result is Pass.
  static Next OpenTransfer(DownloadSession& session, DownloadRun& run) {
    DeviceAccess& device = session.m_connection.Device();

    // The placeholder count until the device reports its own.
    run.recordCount = 1;
    run.notReadyCount = 0;
    run.commandInteger = meridox::kSessionAnswerDeadlineMs;
    device.Command(run.scratch, meridox::kAnswerDeadline, &run.commandInteger, nullptr, nullptr);
    run.commandInteger = meridox::kSessionRecordsPerFrame;
    device.Command(run.scratch, meridox::kRecordsPerFrame, &run.commandInteger, nullptr, nullptr);
    run.commandInteger = meridox::kSessionReceiveTimeoutMs;
    device.Command(run.scratch, meridox::kReceiveTimeout, &run.commandInteger, nullptr, nullptr);

    // Each interrupted pass raises the level by a step, so that the device sends shorter frames
    // on a poor line. The level's text stays "0" until the first interruption.
    run.commandInteger = meridox::kRetryLevelValue;
    if (run.retryLevel > 0) {
      run.retryLevel = std::min(run.retryLevel, kMaxRetryLevel);
      WriteDecimal(run.retryLevelText, run.retryLevel * meridox::kRetryLevelStep);
    }
    char* name = session.m_connection.DeviceName();
    device.Command(name, meridox::kRetryLevel, &run.commandInteger, run.retryLevelText, nullptr);
    run.commandInteger = meridox::kDisplayTransferPrepared;
    device.Command(run.scratch, meridox::kDisplayState, &run.commandInteger, nullptr, nullptr);

    // The transfer opens at the next record due; the device answers with its record count.
    WriteDecimal(run.indexText, run.nextIndex);
    int counted = device.Command(name, meridox::kOpenTransfer, &run.recordCount, run.indexText, run.scratch);
    run.commandInteger = meridox::kDisplayTransferRunning;
    device.Command(run.scratch, meridox::kDisplayState, &run.commandInteger, nullptr, nullptr);

    // A count that does not come is a lost line like any other, not an empty device: the records
    // may all be there.
    if (counted != meridox::kOk) return Next::Interrupted;
    if (run.recordCount < 1) {
      run.empty = run.reportedCount == 0;
      return Next::Finish;
    }
    return Next::Pass;
  }

  // One pass: the transfer opened, the device checked after a reconnection, and the records
  // fetched.
  static Next RunPass(DownloadSession& session, DownloadRun& run) {
    const Next opened = OpenTransfer(session, run);
    if (opened != Next::Pass) return opened;
    // A resumed pass must meet the device the records came from: another one plugged in
    // meanwhile would have its first records skipped and then its memory deleted.
    if (run.reportedCount > 0 && run.nextIndex > 1) {
      Next same = CheckSameDevice(session, run);
      if (same != Next::Pass) return same;
    }
    run.reportedCount = run.recordCount;

    session.m_window.EnableControl(IDC_STOPDOWNLOAD, true);
    ShowProgressText(session, run);
    session.m_window.SetProgressRange(IDC_PROGRESS, 0, run.recordCount);  // the whole count, not 16 bits of it
    session.m_window.EnableControl(IDC_PROGRESS, true);

    // A resumed pass may find every record fetched already.
    if (run.nextIndex > run.recordCount) {
      run.complete = true;
      return Next::Finish;
    }
    return FetchRecords(session, run);
  }

  // The record loop, from the next record due to the last the device counted.
  static Next FetchRecords(DownloadSession& session, DownloadRun& run) {
    DeviceAccess& device = session.m_connection.Device();
    for (;;) {
      if (session.m_stopRequested) return Next::Interrupted;

      int answer = device.GetData(session.m_connection.DeviceName(), 1, run.nextIndex, run.record);
      if (answer == meridox::kOk) {
        session.WriteRecordLine(run);
        // A record that cannot be written ends the transfer at once: the device keeps it, and
        // fetching more into a broken file would only lose those as well.
        if (run.fileFailed) return Next::Finish;
        session.m_window.SetProgressPos(IDC_PROGRESS, run.nextIndex);
        ShowProgressText(session, run);
        ++run.nextIndex;
        run.notReadyCount = 0;
        session.m_clock.Sleep(10);
        if (run.nextIndex > run.recordCount) {
          run.complete = true;
          return Next::Finish;
        }
      } else if (answer == meridox::kNotReady) {
        session.m_clock.Sleep(200);
        if (++run.notReadyCount >= kNotReadyLimit) return Next::Interrupted;
      } else {
        return Next::Interrupted;
      }
    }
  }

  // After an interrupted pass: the link is closed and built anew on the remembered port.
  static Next Reconnect(DownloadSession& session, DownloadRun& run) {
    DeviceAccess& device = session.m_connection.Device();

    if (run.retryLevel < kMaxRetryLevel) ++run.retryLevel;

    for (;;) {
      // Each try ends the session, closes the library and connects again on the same port.
      if (session.m_stopRequested) return Next::Finish;
      session.m_clock.Sleep(1000);
      int value = 0;
      device.Command(session.m_connection.DeviceName(), meridox::kEndSession, &value, nullptr, nullptr);
      device.Command(session.m_connection.DeviceName(), meridox::kResetSession, &value, nullptr, nullptr);
      device.ResetName(session.m_connection.DeviceName());
      session.m_clock.Sleep(1000);
      device.Exit();
      if (session.m_connection.ReconnectForDownload(run.rememberedPort) != 0) break;

      if (run.reconnectionFailures >= kToleratedReconnectionFailures) return Next::Finish;
      ++run.reconnectionFailures;
    }

    // ConnectToPort enabled the download button, but this download still runs.
    session.m_window.EnableControl(IDC_DOWNLOAD, false);
    EnableFileControls(session, false);
    session.m_clock.Sleep(1000);
    device.Command(run.scratch, meridox::kResetSession, &run.commandInteger, nullptr, nullptr);
    return device.IsConnected(session.m_connection.DeviceName()) == meridox::kOk ? Next::Pass : Next::Finish;
  }

  // The outcome in the status line; returns the text.
  static std::wstring WriteFinalStatus(DownloadSession& session, const DownloadRun& run, int port) {
    // The count the device reported last: a pass whose count did not come leaves only its
    // placeholder, which is no count of the device's.
    const int count = run.reportedCount;
    if (run.started && run.empty) {
      std::wstring text = FormatStatus(L" Keine Daten vorhanden. Verbunden mit MERIDOX an COM-Port %i", port);
      session.m_host.SetStatus(text);
      session.m_window.EnableControl(IDC_DOWNLOAD, false);
      return text;
    }

    const wchar_t* insert =
        run.exportDone || (!run.started && session.m_settings.Get(Setting::SaveAs) == kSaveToFileAndWorkbook)
            ? L" und Excel-Export "
            : L" ";
    std::wstring text;
    if (!run.started) {
      text = port != 0
                 ? FormatStatus(L" Download%lsnicht gestartet! - Verbunden mit MERIDOX an COM-Port %i", insert, port)
                 : FormatStatus(L" Download%lsnicht gestartet! - MERIDOX nicht Verbunden.", insert);
    } else if (run.complete) {
      text = port != 0
                 ? FormatStatus(L" Download%lsabgeschlossen! - Verbunden mit MERIDOX an COM-Port %i", insert, port)
                 : FormatStatus(L" Download%lsabgeschlossen! - MERIDOX nicht Verbunden.", insert);
    } else if (run.changedByOther) {
      // Every record may have arrived: what failed is the file, which another program changed.
      text = port != 0 ? FormatStatus(L" Download%lsnicht gespeichert, Datei von anderem Programm ver\u00e4ndert! - "
                                      L"Verbunden mit MERIDOX an COM-Port %i",
                                      insert, port)
                       : FormatStatus(L" Download%lsnicht gespeichert, Datei von anderem Programm ver\u00e4ndert! - "
                                      L"MERIDOX nicht Verbunden.",
                                      insert);
    } else {
      // The records that arrived, as the last progress text and the journal count them.
      const int arrived = ArrivedCount(run);
      text = port != 0 ? FormatStatus(L" Download%lsnicht abgeschlossen (%i/%i)! - Verbunden mit MERIDOX an COM-Port %i",
                                      insert, arrived, count, port)
                       : FormatStatus(L" Download%lsnicht abgeschlossen (%i/%i)! - MERIDOX nicht Verbunden.", insert,
                                      arrived, count);
    }
    session.m_host.SetStatus(text);
    session.m_window.EnableControl(IDC_DOWNLOAD, true);
    return text;
  }

  static bool ExportAsked(const DownloadSession& session, const DownloadRun& run) {
    return session.m_settings.Get(Setting::SaveAs) == kSaveToFileAndWorkbook && WorkbookTargetSettled(run.workbookMode);
  }

  // Settles the target, the workbook target and the temporary file; run.started tells whether the
  // transfer may begin.
  static void PrepareTarget(DownloadSession& session, DownloadRun& run) {
    if (!session.ChooseOutputFile(run)) return;
    run.started = true;
    if (session.m_settings.Get(Setting::SaveAs) == kSaveToFileAndWorkbook) {
      const WorkbookTarget target = session.m_workbook.PrepareTarget(run.targetName);
      run.workbookPath = target.path;
      run.workbookMode = target.mode;
    }
    if (!session.OpenTemporaryFile(run)) run.started = false;
  }

  // The passes, each interrupted one followed by a reconnection, until every record has come or
  // the device is given up.
  static void TransferWithReconnections(DownloadSession& session, DownloadRun& run) {
    EnableFileControls(session, false);
    session.m_clock.Sleep(1000);
    session.m_connection.Device().Command(run.scratch, meridox::kResetSession, &run.commandInteger, nullptr, nullptr);
    // A device that does not answer here may still hold every record: the link is built anew.
    Next next = session.m_connection.Device().IsConnected(session.m_connection.DeviceName()) == meridox::kOk ? Next::Pass : Next::Interrupted;
    while (next != Next::Finish) {
      if (next != Next::Pass) {
        next = Reconnect(session, run);
        continue;
      }
      const int due = run.nextIndex;
      next = RunPass(session, run);
      run.fruitlessPasses = run.nextIndex > due ? 0 : run.fruitlessPasses + 1;
      if (next == Next::Interrupted && run.fruitlessPasses > kToleratedFruitlessPasses) next = Next::Finish;
    }
  }

  // Replaces the target by the temporary file and, when the run completed, journals the saved file.
  // True when that line is the attempt's final one (nothing pending after it).
  static bool SaveOutputFile(DownloadSession& session, DownloadRun& run, bool deleteAsked) {
    // From the replacement of the target until the journal tells of it, the process is not
    // ended from outside; killed any later, it leaves that line saying the file is complete.
    std::optional<NoEndHere> replacing;
    if (run.complete) replacing.emplace();
    session.FinishOutputFile(run);  // clears complete when the file could not be saved
    if (!run.complete) return false;
    DownloadOutcome saved = OutcomeOf(run, false, {});
    saved.memory = deleteAsked ? MemoryDeletion::Pending : MemoryDeletion::No;
    saved.exported = ExportAsked(session, run) ? ExportResult::Pending : ExportResult::None;
    session.JournalOutcome(saved);
    // What is pending gets the attempt's final line; with nothing pending, this one is it.
    return saved.memory != MemoryDeletion::Pending && saved.exported != ExportResult::Pending;
  }

  static MemoryDeletion DeleteDeviceMemory(DownloadSession& session, DownloadRun& run) {
    session.m_host.SetStatus(L" MERIDOX Speicher wird gel\u00f6scht!");
    int one = 1;
    std::memset(run.deletionBuffer, 0, sizeof run.deletionBuffer);
    // The records are saved either way. A device that did not confirm the deletion (switched
    // off, or the answer lost) may still hold them: the user is told, since they come again
    // with the next download, and a status of success alone would hide that.
    if (session.m_connection.Device().Command(session.m_connection.DeviceName(), meridox::kDeleteMemory, &one, run.deletionBuffer, run.deletionBuffer) !=
        meridox::kOk) {
      session.m_window.MessageBox(kDeletionNotConfirmed, L"Tolvarin", MsgOk | MsgIconWarning, true);
      return MemoryDeletion::Unconfirmed;
    }
    return MemoryDeletion::Yes;
  }

  static ExportResult ExportWorkbook(DownloadSession& session, DownloadRun& run, MemoryDeletion deletion, bool deleteAsked) {
    DownloadOutcome exporting = OutcomeOf(run, false, {});
    exporting.memory = deletion;
    // The export may take long: what became of the memory is told before it.
    if (deleteAsked) {
      exporting.exported = ExportResult::Pending;
      session.JournalOutcome(exporting);
    }
    // A failure of the spreadsheet program's automation ends the process after its box:
    // the journal says so first.
    exporting.exported = ExportResult::Failed;
    SetAutomationFailureEnding([&session, exporting] {
      session.JournalOutcome(exporting);
      return session.m_automationFailureExit;
    });
    if (session.m_workbook.Export(run.targetName, WorkbookTarget{run.workbookPath, run.workbookMode})) run.exportDone = true;
    SetAutomationFailureEnding(nullptr);
    return run.exportDone ? ExportResult::Done : ExportResult::Failed;
  }

  // After the last pass: the target replaced, then the device memory deleted and the workbook
  // exported when they are asked for and every record was saved.
  static AfterTransfer FinishTransfer(DownloadSession& session, DownloadRun& run) {
    AfterTransfer after;
    // Read once, after the last record: the journal's lines and the deletion agree on it.
    const bool deleteAsked = session.m_settings.Get(Setting::DeleteMemory) != 0;
    after.savedLineFinal = SaveOutputFile(session, run, deleteAsked);
    if (run.otherDevice) {
      session.m_window.MessageBox(kOtherDevice, L"Tolvarin", MsgOk | MsgIconWarning, true);
    }
    if (!run.complete) return after;
    if (deleteAsked) after.deletion = DeleteDeviceMemory(session, run);
    if (ExportAsked(session, run)) after.exported = ExportWorkbook(session, run, after.deletion, deleteAsked);
    return after;
  }

  static void StopProgress(DownloadSession& session) {
    session.m_window.EnableControl(IDC_STOPDOWNLOAD, false);
    session.m_clock.Sleep(500);
    session.m_window.SetProgressPos(IDC_PROGRESS, 0);
    session.m_window.EnableControl(IDC_PROGRESS, false);
  }

  // The outcome in the status line and kept for LastOutcome. port: the one reading of the port
  // for the rest of the run.
  static DownloadOutcome TellOutcome(DownloadSession& session, const DownloadRun& run, int port, const AfterTransfer& after) {
    IWindow& window = session.m_window;
    // After a stop request the status line keeps the handler's text. A text of this worker
    // that was on its way while the handler ran may have got there after it: the handler's text
    // is shown again then. A transfer that completed all the same keeps what its last steps said.
    const bool stopped = session.m_stopRequested;
    std::wstring finalStatus;
    if (!stopped) {
      finalStatus = WriteFinalStatus(session, run, port);
    } else if (!run.complete) {
      session.m_connection.ShowStopStatus();
    }
    // A stop leaves the status line to its handler: its text is what the user was told last.
    DownloadOutcome outcome = OutcomeOf(run, stopped, stopped ? window.GetText(IDC_STATUS) : finalStatus);
    outcome.memory = after.deletion;
    outcome.exported = after.exported;
    session.KeepOutcome(outcome);
    return outcome;
  }

  // The controls as they are without a download, for the port the run ended on.
  static void RestoreControls(DownloadSession& session, int port) {
    IWindow& window = session.m_window;
    // Disconnected meanwhile: the library closes and the connect controls come back.
    if (port == 0) {
      session.m_connection.Device().Exit();
      for (int id : {IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT}) window.EnableControl(id, true);
      for (int id : {IDC_DISCONNECT, IDC_DOWNLOAD, IDC_STOPDOWNLOAD}) window.EnableControl(id, false);
    }
    EnableFileControls(session, true);
    if (port != 0) session.m_connection.WatchIdleLink();
    session.m_downloadPort = 0;
    session.m_busy = false;
    session.m_host.ApplyUiLocks();
  }
};

unsigned DownloadSession::Run() {
  // The starter claimed the session in one step, so that no second worker can slip in, and
  // cleared the stop request before this thread began, so that a stop asked for in between (the
  // window closing) is not lost. The watch would probe the device in the middle of the transfer.
  m_window.KillTimer(TIMER_CONNECTION_WATCH);

  DownloadRun run;
  run.rememberedPort = m_connection.ConnectedPort();
  m_downloadPort = run.rememberedPort;

  Steps::PrepareTarget(*this, run);
  AfterTransfer after;
  if (run.started) {
    Steps::TransferWithReconnections(*this, run);
    after = Steps::FinishTransfer(*this, run);
  }

  Steps::StopProgress(*this);
  // One reading of the port for the rest, so that the run ends either connected with the watch
  // armed or disconnected with the library closed, never half of each.
  const int port = m_connection.ConnectedPort();
  const DownloadOutcome outcome = Steps::TellOutcome(*this, run, port, after);
  Steps::RestoreControls(*this, port);
  // Last, so that writing the journal holds up neither the window nor the next download.
  if (!after.savedLineFinal) JournalOutcome(outcome);
  return run.complete ? static_cast<unsigned>(run.recordCount) : 0u;
}

}  // namespace tolvarin
