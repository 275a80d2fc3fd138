#include "app/StationMode.h"

#include "app/CommandLine.h"
#include "settings/SiteConfiguration.h"

namespace tolvarin {

StationMode::StationMode(const DialogServices& services, ConsoleWindow& window, ConsoleWindow::LineOutput output,
                         std::wstring traceFile)
    : m_services(services), m_window(window), m_output(std::move(output)), m_traceFile(std::move(traceFile)) {
  m_services.window = &window;
}

int StationMode::Run() {
  // A site file that stands there but cannot be used would leave the station on the built-in
  // settings (every port searched, the default file, the memory deleted) while the site's own
  // target gets nothing: the station does not start, and says why.
  if (m_services.system && !m_services.system->ReadSiteFile(kSiteFileName, kSiteFileMaxBytes)) {
    if (const std::optional<std::wstring> trouble = SiteFileTroubleText(*m_services.system, true)) {
      m_window.MessageBox(*trouble, L"Tolvarin", MsgOk | MsgIconError, true);
      return kStationNotStarted;
    }
  }
  CMERIDOXDownloadDlg dlg(m_services);
  dlg.GetSettings().SetTraceFile(m_traceFile);
  dlg.Download().SetTargetWait(m_waitSeconds);
  dlg.Download().SetAutomationFailureExit(kStationExportFailed);
  m_dlg = &dlg;
  m_window.SetAfterEachEvent([this] { Step(); });
  dlg.DoModal();
  m_window.SetAfterEachEvent(nullptr);
  m_outcome = dlg.Download().LastOutcome();
  m_dlg = nullptr;
  return StationExitCode(m_outcome, m_stop);
}

void StationMode::RequestStop(const std::string& why) {
  m_stop = true;
  m_window.Post([this, why] { Stop(why); });
}

bool StationMode::Press(int id) {
  // As a user would: only a button that is enabled.
  if (!m_window.IsControlEnabled(id)) return false;
  m_dlg->OnCommand(id, NotifyClicked);
  return true;
}

void StationMode::Stop(const std::string& why) {
  if (m_stopped || !m_dlg) return;
  m_stopped = true;
  if (m_output) m_output(why + ": Herunterladen stoppen");
  // Once the transfer runs, its stop button is there; before that the worker ends at its next
  // look at the stop request, which ending the dialog sets. The dialog ends when it has gone.
  if (m_dlg->Download().WorkerAlive()) Press(IDC_STOPDOWNLOAD);
  m_phase = Phase::Done;
  m_dlg->OnCancel();
}

void StationMode::Step() {
  CMERIDOXDownloadDlg& dlg = *m_dlg;
  if (m_stop && !m_stopped) return;  // the stop is on its way to the loop
  switch (m_phase) {
    case Phase::Begin: {
      WarnOfCutSiteFile();
      // The port the station was started for, and no other: a search would take any device,
      // another cradle's as well.
      if (m_port != 0) {
        m_window.KillTimer(TIMER_STARTUP_CONNECT);
        m_window.SetText(IDC_COMPORT, std::to_wstring(m_port));
        dlg.OnCommand(IDC_CONNECT, NotifyClicked);
        m_phase = Phase::Download;
        break;
      }
      // The site file or the settings may have the dialog search at start-up, at the first tick
      // of its timer; that search also starts the automatic download.
      if (m_window.TimerArmed(TIMER_STARTUP_CONNECT)) {
        m_phase = Phase::StartupSearch;
        return;
      }
      // Nothing set up: the fixed port of the site file, else a search over every port. A fixed
      // port that this machine lacks locks the search as well: nothing is tried, and the last
      // line says why.
      const bool portLocked = dlg.GetSettings().Locks().port;
      const bool fixedPort = portLocked && dlg.GetSettings().Get(Setting::SelectedCOMPort) != 0;
      if (!Press(fixedPort ? IDC_CONNECT : IDC_SEARCHCONNECT) && m_output) {
        m_output(portLocked ? " Nicht Verbunden. Der feste COM-Port der Standortdatei (fixedCOMPort) ist kein Port "
                              "dieses Rechners, und ohne ihn wird nicht gesucht."
                            : " Nicht Verbunden. Verbinden und Suchen sind gesperrt.");
      }
      m_phase = Phase::Download;
      break;
    }
    case Phase::StartupSearch:
      if (m_window.TimerArmed(TIMER_STARTUP_CONNECT)) return;
      m_phase = Phase::Download;
      break;
    default:
      break;
  }
  if (m_phase == Phase::Download) {
    if (!dlg.Download().WorkerAlive() && dlg.ConnectedPort() != 0) Press(IDC_DOWNLOAD);
    m_phase = Phase::Transfer;
  }
  if (m_phase == Phase::Transfer && !dlg.Download().WorkerAlive()) {
    m_phase = Phase::Done;
    dlg.OnCancel();  // as Escape: the settings stay as they were
  }
}

void StationMode::WarnOfCutSiteFile() {
  // The dialog reads the site file's first bytes only. Nobody at a station sees what that leaves
  // out (a saveInFile beyond the cut sends the records to the default file): one line names it.
  if (!m_output || !m_services.system) return;
  constexpr std::size_t kLooked = 64 * 1024;
  const std::optional<std::string> bytes = m_services.system->ReadSiteFile(kSiteFileName, kLooked);
  if (!bytes || bytes->size() <= kSiteFileMaxBytes) return;
  const std::string_view read = SiteFileContent(*bytes);
  if (read.size() < kSiteFileMaxBytes) return;  // ends at a NUL byte: the rest is no text
  // Counted lines end with a break inside the part read; the rest of the file is left out.
  const std::size_t lastBreak = read.find_last_of("\r\n");
  const std::size_t from = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
  std::string keys;
  int named = 0;
  std::string_view rest = std::string_view(*bytes).substr(from);
  while (!rest.empty() && named < 8) {
    const std::size_t end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    std::string key(line.substr(0, std::min<std::size_t>(line.find('='), 40)));
    for (char& c : key) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    }
    keys += (named++ ? ", " : "") + key;
  }
  m_output("Warnung: Tolvarin.ini ist l\xC3\xA4nger als " + std::to_string(kSiteFileMaxBytes) +
           " Bytes; was ab Byte " + std::to_string(from + 1) + " steht, gilt nicht" +
           (keys.empty() ? std::string(".") : ": " + keys + (rest.empty() ? "" : ", ...")));
}

int StationExitCode(const std::optional<DownloadOutcome>& outcome, bool stopped) {
  if (!outcome) return stopped ? kStationNotComplete : kStationNotStarted;
  switch (outcome->result) {
    case DownloadResult::Complete:
      return outcome->exported == ExportResult::Failed ? kStationExportFailed : kStationComplete;
    case DownloadResult::NoRecords:
      return kStationComplete;
    case DownloadResult::NotComplete:
    case DownloadResult::Stopped:
      return kStationNotComplete;
    case DownloadResult::NotStarted:
      break;
  }
  return stopped ? kStationNotComplete : kStationNotStarted;
}

}  // namespace tolvarin
