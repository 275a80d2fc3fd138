// The station mode: the dialog runs once on the console window, as the window would run it with
// the same site file and settings, and nobody at the controls. The driver does what the user of
// an unattended station would otherwise wait for or do: it waits for the start-up connection,
// connects itself (the fixed port, or a search) when none was set up, presses "Daten
// herunterladen" when the automatic download did not start, and ends the dialog once the
// worker has gone. The download's outcome gives the exit code.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/MERIDOXDownloadDlg.h"
#include "ui/Window_console.h"

namespace tolvarin {

class StationMode {
 public:
  // services.window is the console window given here. traceFile, when not empty, is where the
  // device library's trace goes.
  StationMode(const DialogServices& services, ConsoleWindow& window, ConsoleWindow::LineOutput output,
              std::wstring traceFile = {});

  // Before Run: connect to COM<port> only (0: as the settings say), and wait at most
  // waitSeconds for a target that another instance writes.
  void UsePort(int port) { m_port = port; }
  void WaitForTarget(int waitSeconds) { m_waitSeconds = waitSeconds; }

  // Runs the dialog to its end; the exit code (app/CommandLine.h: StationExit).
  int Run();

  // A stop from outside (SIGTERM, SIGINT; why names it): from any thread, handed to the loop,
  // where it stops the download as "Herunterladen stoppen" does and then ends the dialog.
  void RequestStop(const std::string& why);

  // The outcome of the download, once Run has returned; nullopt when none began.
  const std::optional<DownloadOutcome>& Outcome() const { return m_outcome; }

 private:
  enum class Phase { Begin, StartupSearch, Download, Transfer, Done };

  void Step();
  void Stop(const std::string& why);
  bool Press(int id);  // false: the button is disabled
  void WarnOfCutSiteFile();

  DialogServices m_services;
  ConsoleWindow& m_window;
  ConsoleWindow::LineOutput m_output;
  std::wstring m_traceFile;
  int m_port = 0;
  int m_waitSeconds = 0;
  CMERIDOXDownloadDlg* m_dlg = nullptr;
  Phase m_phase = Phase::Begin;
  std::atomic<bool> m_stop{false};
  bool m_stopped = false;  // the loop has acted on a stop
  std::optional<DownloadOutcome> m_outcome;
};

// The exit code for a download's outcome (nullopt: none began, for want of a device) and
// whether a stop from outside came.
int StationExitCode(const std::optional<DownloadOutcome>& outcome, bool stopped);

}  // namespace tolvarin
