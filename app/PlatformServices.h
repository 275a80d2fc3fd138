// The platform's parts of one run of the program, made by each subsystem's platform factory.
// The entry points and the end-to-end tests create them the same way.
#pragma once

#include <memory>

#include "app/MERIDOXDownloadDlg.h"
#include "journal/DownloadJournal.h"

namespace tolvarin {

class PlatformServices {
 public:
  PlatformServices();
  ~PlatformServices();
  PlatformServices(const PlatformServices&) = delete;
  PlatformServices& operator=(const PlatformServices&) = delete;

  // Every service, with the given window.
  DialogServices With(IWindow& window) const;

  // The journal of downloads, which every dialog of the program writes.
  DownloadJournal& Journal() const { return *m_journal; }

 private:
  std::unique_ptr<ISystem> m_system;
  std::unique_ptr<IClock> m_clock;
  std::unique_ptr<ISettingsStore> m_settings;
  std::unique_ptr<IPortMap> m_ports;
  std::unique_ptr<IFileSystem> m_files;
  std::unique_ptr<IAutomationHost> m_automation;
  std::unique_ptr<IDeviceLibrary> m_device;
  std::unique_ptr<DownloadJournal> m_journal;
};

}  // namespace tolvarin
