// The main dialog: every handler. It holds the settings (settings/Settings.h), the connection
// (device/Connection.h), the download session (download/DownloadSession.h) and the export, and
// coordinates them; its own operations (start-up, controls, locks) are defined in app/.
#pragma once

#include <string>

#include "device/Connection.h"
#include "device/PortTable.h"
#include "download/DownloadSession.h"
#include "export/WorkbookExport.h"
#include "files/FileSystem.h"
#include "res/resource.h"
#include "settings/Settings.h"
#include "ui/Window.h"

namespace tolvarin {

class IClock;
class ISystem;
class ISettingsStore;
class IPortMap;
class IAutomationHost;

// The platform's parts, created by the program's entry point (or by a test) and handed to the
// dialog, which uses them for its whole life.
struct DialogServices {
  IWindow* window = nullptr;
  IDeviceLibrary* device = nullptr;
  IClock* clock = nullptr;
  ISystem* system = nullptr;
  ISettingsStore* settings = nullptr;
  IPortMap* ports = nullptr;
  IFileSystem* files = nullptr;
  IAutomationHost* automation = nullptr;
  IDownloadJournal* journal = nullptr;  // null: no journal of downloads
};

class CMERIDOXDownloadDlg final : public IDialogHandler, private IConnectionHost, private IDownloadHost {
 public:
  explicit CMERIDOXDownloadDlg(const DialogServices& services);
  ~CMERIDOXDownloadDlg() override;
  CMERIDOXDownloadDlg(const CMERIDOXDownloadDlg&) = delete;
  CMERIDOXDownloadDlg& operator=(const CMERIDOXDownloadDlg&) = delete;

  // Runs the dialog modally; returns the end code.
  int DoModal();

  // IDialogHandler: the message map.
  bool OnInitDialog() override;
  void OnCommand(int controlId, int notification) override;
  void OnSysCommand(unsigned command) override;
  void OnTimer(int timerId) override { m_connection.OnTimer(timerId); }
  void OnOK() override;
  void OnCancel() override;

  // Controls and locks (app/).
  void ApplyUiLocks() override;
  void OnBrowse();
  void OnSaveModeChange();
  void OnAddDateTimeClicked();
  void OnDeleteMemoryClicked();
  void OnAutoConnectClicked();
  void OnAppendClicked();
  void OnAutoDownloadClicked();
  void OnPortTextChange();

  // Settings: loaded at start from the store and the site file, saved from the controls.
  void LoadSettings();
  void SaveSettings();
  Settings& GetSettings() { return m_settings; }
  const Settings& GetSettings() const { return m_settings; }

  // The port table and the COM box, read anew from the port map (app/).
  int EnumerateSerialPorts() override;
  void OnPortListFocus();
  PortTable& GetPorts() { return m_portTable; }

  // The connection (device/) and its buttons.
  Connection& GetConnection() { return m_connection; }
  void OnConnect() { m_connection.OnConnect(); }
  void OnSearchAndConnect() { m_connection.OnSearchAndConnect(); }
  void OnDisconnect() { m_connection.OnDisconnect(); }
  void OnStopDownload() { m_connection.OnStopDownload(); }
  int ConnectedPort() const { return m_connection.ConnectedPort(); }

  // The download session (download/) and its button.
  DownloadSession& Download() { return m_download; }
  void OnDownload() { m_download.Start(); }
  // Spreadsheet export (export/): which program it uses, and the export object.
  bool DetectExcel();
  WorkbookExport& GetExport() { return m_export; }

  // Shows a status text in the status line (every text begins with a blank).
  void SetStatus(const std::wstring& text) override;

 private:
  // The platform's parts.
  IWindow& m_window;
  IPortMap& m_portMap;

  Settings m_settings;
  PortTable m_portTable;
  WorkbookExport m_export;
  Connection m_connection;
  DownloadSession m_download;

  // IConnectionHost: the settings and the worker's flags, as the connection asks them.
  ConnectionChoices Choices() override;
  bool StartDownloadWorker() override { return m_download.Start(); }
  bool DownloadBusy() override { return m_download.Busy(); }
  int DownloadPort() override { return m_download.Port(); }
  bool StopRequested() override { return m_download.StopRequested(); }
  void RequestStop() override { m_download.RequestStop(); }

  // Ends the dialog once no worker is alive; a running download is asked to stop first.
  void EndDialogSafely(int result);
};

}  // namespace tolvarin
