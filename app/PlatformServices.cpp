/*
 * Owns one instance of each platform service, each made by its platform factory when this object
 * is built and all released together when it is destroyed. With lends raw pointers to these
 * services, plus the caller's window, in a DialogServices, so every dialog built from it must end
 * before this object does. The journal wraps its own store and system log, capped at
 * kJournalMaxBytes.
 */
#include "app/PlatformServices.h"

#include "common/PortMap.h"
#include "device/DeviceLibrary.h"
#include "files/FileSystem.h"
#include "export/Automation.h"
#include "platform/System.h"
#include "settings/SettingsStore.h"

namespace tolvarin {

PlatformServices::PlatformServices()
    : m_system(CreatePlatformSystem()),
      m_clock(CreateSystemClock()),
      m_settings(CreatePlatformSettingsStore()),
      m_ports(CreatePlatformPortMap()),
      m_files(CreatePlatformFileSystem()),
      m_automation(CreatePlatformAutomation()),
      m_device(CreateLinkedDeviceLibrary()),
      m_journal(std::make_unique<DownloadJournal>(CreatePlatformJournalStore(), kJournalMaxBytes,
                                                  CreatePlatformSystemLog())) {}

PlatformServices::~PlatformServices() = default;

DialogServices PlatformServices::With(IWindow& window) const {
  DialogServices services;
  services.window = &window;
  services.device = m_device.get();
  services.clock = m_clock.get();
  services.system = m_system.get();
  services.settings = m_settings.get();
  services.ports = m_ports.get();
  services.files = m_files.get();
  services.automation = m_automation.get();
  services.journal = m_journal.get();
  return services;
}

}  // namespace tolvarin
