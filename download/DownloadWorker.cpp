// The download worker: fetches every record of the connected device into the temporary file,
// resumes an interrupted transfer by reconnecting and continuing at the next record, and
// replaces the output file only when every record has arrived. The numbers in the comments
// are the worker's own steps.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/MERIDOXDownloadDlg.h"
#include "app/Text.h"
#include "platform/System.h"

namespace tolvarin {

namespace {

// Where the worker goes after a pass or a reconnection.
enum class Next { Pass, Interrupted, Finish };

constexpr int kNotReadyLimit = 25;             // answers "not ready" in a row that end a pass
constexpr int kMaxRetryLevel = 10;
constexpr int kToleratedReconnectionFailures = 3;  // per run; the next one ends it

constexpr wchar_t kOtherDevice[] =
    L"Nach dem Wiederverbinden hat sich ein MERIDOX mit anderen Daten gemeldet. Der Download wurde abgebrochen: "
    L"die Zieldatei bleibt unver\u00e4ndert, und kein Speicher wird gel\u00f6scht. Bitte schlie\u00dfen Sie das "
    L"Ger\u00e4t wieder an, von dem der Download begonnen hat, und laden Sie erneut herunter.";
constexpr wchar_t kDeletionNotConfirmed[] =
    L"Die Daten sind vollst\u00e4ndig gespeichert, aber der MERIDOX hat das L\u00f6schen seines Speichers nicht "
    L"best\u00e4tigt. Noch vorhandene Daten werden beim n\u00e4chsten Download erneut \u00fcbertragen.";

void EnableFileControls(CMERIDOXDownloadDlg& dlg, bool enable) {
  for (int id : {IDC_SAVEMODE, IDC_FILENAME, IDC_BROWSE, IDC_ADDDATETIME}) dlg.m_window.EnableControl(id, enable);
}

void ShowProgressText(CMERIDOXDownloadDlg& dlg, const DownloadRun& run) {
  // Once a stop is asked for, the status line belongs to the stop or disconnect handler.
  if (dlg.m_stopRequested) return;
  dlg.SetStatus(FormatStatus(L" Download (%i/%i)", run.nextIndex, run.recordCount));
}

template <std::size_t N>
void WriteDecimal(char (&text)[N], int value) {
  std::snprintf(text, N, "%u", static_cast<unsigned>(value));
}

// After a reconnection: the device reports the same number of records and gives the last
// record written once more, byte for byte. Another device (or a device whose memory changed)
// ends the run with the target unchanged and both memories kept; a failing request is an
// interrupted pass like any other.
Next CheckSameDevice(CMERIDOXDownloadDlg& dlg, DownloadRun& run) {
  if (run.recordCount == run.reportedCount) {
    char record[sizeof run.record] = {};
    for (int notReady = 0; notReady < kNotReadyLimit; ++notReady) {
      int answer = dlg.m_device.GetData(dlg.m_deviceName, 1, run.nextIndex - 1, record);
      if (answer == 2) {
        dlg.m_clock.Sleep(200);
        continue;
      }
      if (answer != 1) return Next::Interrupted;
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

// Steps 12 to 24: the set-up commands, the record count from the next index on, and the
// record loop.
Next RunPass(CMERIDOXDownloadDlg& dlg, DownloadRun& run) {
  DeviceLink& device = dlg.m_device;

  run.recordCount = 1;  // 12
  run.notReadyCount = 0;
  run.commandInteger = 200;
  device.Command(run.scratch, 193, &run.commandInteger, nullptr, nullptr);
  run.commandInteger = 10;  // 13
  device.Command(run.scratch, 143, &run.commandInteger, nullptr, nullptr);
  run.commandInteger = 200;  // 14
  device.Command(run.scratch, 152, &run.commandInteger, nullptr, nullptr);

  run.commandInteger = 1;  // 15
  if (run.retryLevel > 0) {
    run.retryLevel = std::min(run.retryLevel, kMaxRetryLevel);
    WriteDecimal(run.retryLevelText, run.retryLevel * 50);
  }
  device.Command(dlg.m_deviceName, 31, &run.commandInteger, run.retryLevelText, nullptr);  // 16
  run.commandInteger = 10;  // 17
  device.Command(run.scratch, 211, &run.commandInteger, nullptr, nullptr);

  WriteDecimal(run.indexText, run.nextIndex);  // 18
  int counted = device.Command(dlg.m_deviceName, 32, &run.recordCount, run.indexText, run.scratch);
  run.commandInteger = 5;  // 19
  device.Command(run.scratch, 211, &run.commandInteger, nullptr, nullptr);

  if (counted != 1 || run.recordCount < 1) return Next::Finish;  // 20
  // A resumed pass must meet the device the records came from: another one plugged in
  // meanwhile would have its first records skipped and then its memory deleted.
  if (run.reportedCount > 0 && run.nextIndex > 1) {
    Next same = CheckSameDevice(dlg, run);
    if (same != Next::Pass) return same;
  }
  run.reportedCount = run.recordCount;

  dlg.m_window.EnableControl(IDC_STOPDOWNLOAD, true);  // 21
  ShowProgressText(dlg, run);
  dlg.m_window.SetProgressRange(IDC_PROGRESS, 0, run.recordCount);  // the whole count, not 16 bits of it
  dlg.m_window.EnableControl(IDC_PROGRESS, true);

  if (run.nextIndex > run.recordCount) {  // 22
    run.complete = true;
    return Next::Finish;
  }

  for (;;) {
    if (dlg.m_stopRequested) return Next::Interrupted;  // 23

    int answer = device.GetData(dlg.m_deviceName, 1, run.nextIndex, run.record);  // 24
    if (answer == 1) {
      dlg.WriteRecordLine(run);
      // A record that cannot be written ends the transfer at once: the device keeps it, and
      // fetching more into a broken file would only lose those as well.
      if (run.fileFailed) return Next::Finish;
      dlg.m_window.SetProgressPos(IDC_PROGRESS, run.nextIndex);
      ShowProgressText(dlg, run);
      ++run.nextIndex;
      run.notReadyCount = 0;
      dlg.m_clock.Sleep(10);
      if (run.nextIndex > run.recordCount) {
        run.complete = true;
        return Next::Finish;
      }
    } else if (answer == 2) {
      dlg.m_clock.Sleep(200);
      if (++run.notReadyCount >= kNotReadyLimit) return Next::Interrupted;
    } else {
      return Next::Interrupted;
    }
  }
}

// Steps 25 to 27: the link is closed and built anew on the remembered port.
Next Reconnect(CMERIDOXDownloadDlg& dlg, DownloadRun& run) {
  DeviceLink& device = dlg.m_device;

  if (run.retryLevel < kMaxRetryLevel) ++run.retryLevel;  // 25

  for (;;) {
    if (dlg.m_stopRequested) return Next::Finish;  // 26
    dlg.m_clock.Sleep(1000);
    int value = 0;
    device.Command(dlg.m_deviceName, 2, &value, nullptr, nullptr);
    device.Command(dlg.m_deviceName, 106, &value, nullptr, nullptr);
    device.ResetName(dlg.m_deviceName);
    dlg.m_clock.Sleep(1000);
    device.Exit();
    if (dlg.ReconnectForDownload(run.rememberedPort) != 0) break;

    if (run.reconnectionFailures >= kToleratedReconnectionFailures) return Next::Finish;  // 27
    ++run.reconnectionFailures;
  }

  // ConnectToPort enabled the download button, but this download still runs.
  dlg.m_window.EnableControl(IDC_DOWNLOAD, false);
  EnableFileControls(dlg, false);
  dlg.m_clock.Sleep(1000);
  device.Command(run.scratch, 106, &run.commandInteger, nullptr, nullptr);
  return device.IsConnected(dlg.m_deviceName) == 1 ? Next::Pass : Next::Finish;
}

// Step 32: the outcome in the status line.
void WriteFinalStatus(CMERIDOXDownloadDlg& dlg, const DownloadRun& run, int port) {
  // A resumed pass whose command 32 failed leaves only the placeholder count of its own start:
  // the count that matters is the one the device reported last.
  const int count = run.reportedCount > 0 ? run.reportedCount : run.recordCount;
  if (run.started && count <= 0) {
    dlg.SetStatus(FormatStatus(L" Keine Daten vorhanden. Verbunden mit MERIDOX an COM-Port %i", port));
    dlg.m_window.EnableControl(IDC_DOWNLOAD, false);
    return;
  }

  const wchar_t* insert = run.exportDone || (!run.started && dlg.m_saveAs == 2) ? L" und Excel-Export " : L" ";
  std::wstring text;
  if (!run.started) {
    text = port != 0
               ? FormatStatus(L" Download%lsnicht gestartet! - Verbunden mit MERIDOX an COM-Port %i", insert, port)
               : FormatStatus(L" Download%lsnicht gestartet! - MERIDOX nicht Verbunden.", insert);
  } else if (run.complete) {
    text = port != 0
               ? FormatStatus(L" Download%lsabgeschlossen! - Verbunden mit MERIDOX an COM-Port %i", insert, port)
               : FormatStatus(L" Download%lsabgeschlossen! - MERIDOX nicht Verbunden.", insert);
  } else {
    // The record that was due; when all of them arrived but could not be saved, none was due,
    // and the count is shown rather than a number past it.
    int due = std::min(run.nextIndex, count);
    text = port != 0 ? FormatStatus(L" Download%lsnicht abgeschlossen (%i/%i)! - Verbunden mit MERIDOX an COM-Port %i",
                                    insert, due, count, port)
                     : FormatStatus(L" Download%lsnicht abgeschlossen (%i/%i)! - MERIDOX nicht Verbunden.", insert,
                                    due, count);
  }
  dlg.SetStatus(text);
  dlg.m_window.EnableControl(IDC_DOWNLOAD, true);
}

}  // namespace

void CMERIDOXDownloadDlg::OnDownload() {
  if (m_busy) return;
  StartDownloadWorker();
}

unsigned CMERIDOXDownloadDlg::DownloadThreadProc(CMERIDOXDownloadDlg* dialog) {
  CMERIDOXDownloadDlg& dlg = *dialog;
  IWindow& window = dlg.m_window;

  // Step 1, the test of m_busy, is made by the starter together with setting it, so that no
  // second worker can slip in between.
  window.KillTimer(TIMER_CONNECTION_WATCH);  // 2

  DownloadRun run;  // 3
  run.rememberedPort = dlg.m_connectedPort;
  dlg.m_downloadPort = run.rememberedPort;

  // 4: m_busy and m_stopRequested were set and cleared by the starter before this thread began,
  // so that a stop asked for in between (the window closing) is not lost.

  if (dlg.ChooseOutputFile(run)) {  // 5
    run.started = true;             // 6
    if (dlg.m_saveAs == 2) dlg.PrepareWorkbookTarget(run);
    if (!dlg.OpenTemporaryFile(run)) run.started = false;  // 7
  }

  if (run.started) {
    EnableFileControls(dlg, false);  // 8
    dlg.m_clock.Sleep(1000);         // 9
    dlg.m_device.Command(run.scratch, 106, &run.commandInteger, nullptr, nullptr);  // 10
    Next next = dlg.m_device.IsConnected(dlg.m_deviceName) == 1 ? Next::Pass : Next::Finish;  // 11
    while (next != Next::Finish) next = next == Next::Pass ? RunPass(dlg, run) : Reconnect(dlg, run);

    dlg.FinishOutputFile(run);  // 28: clears complete when the file could not be saved
    if (run.otherDevice) {
      window.MessageBox(kOtherDevice, L"Tolvarin", MsgOk | MsgIconWarning, true);
    }
    if (run.complete) {
      if (dlg.m_deleteMemory != 0) {  // 29
        dlg.SetStatus(L" MERIDOX Speicher wird gel\u00f6scht!");
        int one = 1;
        std::memset(run.deletionBuffer, 0, sizeof run.deletionBuffer);
        // The records are saved either way. A device that did not confirm the deletion (switched
        // off, or the answer lost) may still hold them: the user is told, since they come again
        // with the next download, and a status of success alone would hide that.
        if (dlg.m_device.Command(dlg.m_deviceName, 33, &one, run.deletionBuffer, run.deletionBuffer) != 1)
          window.MessageBox(kDeletionNotConfirmed, L"Tolvarin", MsgOk | MsgIconWarning, true);
      }
      if (dlg.m_saveAs == 2 && (run.workbookMode == 1 || run.workbookMode == 2)) dlg.ExportToWorkbook(run);  // 30
    }
  }

  window.EnableControl(IDC_STOPDOWNLOAD, false);  // 31
  dlg.m_clock.Sleep(500);
  window.SetProgressPos(IDC_PROGRESS, 0);
  window.EnableControl(IDC_PROGRESS, false);

  // One reading of the port for the rest, so that the run ends either connected with the watch
  // armed or disconnected with the library closed, never half of each.
  int port = dlg.m_connectedPort;
  // 32. After a stop request the status line keeps the handler's text. A text of this worker
  // that was on its way while the handler ran may have got there after it: the handler's text
  // is shown again then. A transfer that completed all the same keeps what its last steps said.
  if (!dlg.m_stopRequested) {
    WriteFinalStatus(dlg, run, port);
  } else if (!run.complete) {
    dlg.ShowStopStatus();
  }

  if (port == 0) {  // 33
    dlg.m_device.Exit();
    for (int id : {IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT}) window.EnableControl(id, true);
    for (int id : {IDC_DISCONNECT, IDC_DOWNLOAD, IDC_STOPDOWNLOAD}) window.EnableControl(id, false);
  }
  EnableFileControls(dlg, true);  // 34
  if (port != 0) {                // 35
    dlg.m_startupTimerDone = 0;
    window.SetTimer(TIMER_CONNECTION_WATCH, 2000);
  }
  dlg.m_downloadPort = 0;
  dlg.m_busy = false;  // 36
  dlg.ApplyUiLocks();  // 37
  return run.complete ? static_cast<unsigned>(run.recordCount) : 0u;  // 38
}

}  // namespace tolvarin
