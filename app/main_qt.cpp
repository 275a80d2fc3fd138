// The Linux program: the platform's services, the Qt window, and the application object.
// The program takes no arguments of its own; Qt's options (-platform, -style, ...) pass through.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/MERIDOXDownloadApp.h"
#include "device/DeviceLibrary.h"
#include "device/PortMap.h"
#include "download/FileSystem.h"
#include "export/Automation.h"
#include "platform/System.h"
#include "settings/SettingsStore.h"
#include "ui/Window_qt.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tolvarin"));
  QApplication::setOrganizationName(QStringLiteral("Quenbrook"));
  // The program ends with its dialog, not with the last window that closes.
  QApplication::setQuitOnLastWindowClosed(false);

  // Qt's own dialogs (the save dialog) speak the desktop's language where Qt ships it.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTexts);
  }

  const auto system = tolvarin::CreatePlatformSystem();
  const auto clock = tolvarin::CreateSystemClock();
  const auto settings = tolvarin::CreatePlatformSettingsStore();
  const auto ports = tolvarin::CreatePlatformPortMap();
  const auto files = tolvarin::CreatePlatformFileSystem();
  const auto automation = tolvarin::CreatePlatformAutomation();
  const auto device = tolvarin::CreateLinkedDeviceLibrary();
  tolvarin::QtWindow window;

  tolvarin::DialogServices services;
  services.window = &window;
  services.device = device.get();
  services.clock = clock.get();
  services.system = system.get();
  services.settings = settings.get();
  services.ports = ports.get();
  services.files = files.get();
  services.automation = automation.get();

  tolvarin::CMERIDOXDownloadApp(services).InitInstance();
  return 0;
}
