// Entry point of Tolvarin.exe: the Windows parts of every service, then the application object.
#include <windows.h>
#include <commctrl.h>
// windows.h maps these names to their A/W variants; the window layer's members keep their own.
#undef LoadString
#undef MessageBox

#include "app/MERIDOXDownloadApp.h"
#include "device/DeviceLibrary.h"
#include "device/PortMap.h"
#include "download/FileSystem.h"
#include "export/Automation.h"
#include "platform/System.h"
#include "settings/SettingsStore.h"
#include "ui/Window_win32.h"

// The program takes no command line; the ANSI entry point needs no extra link option.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;  // 8 bytes
  controls.dwICC = ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&controls);

  auto system = tolvarin::CreatePlatformSystem();
  auto clock = tolvarin::CreateSystemClock();
  auto settings = tolvarin::CreatePlatformSettingsStore();
  auto ports = tolvarin::CreatePlatformPortMap();
  auto files = tolvarin::CreatePlatformFileSystem();
  auto automation = tolvarin::CreatePlatformAutomation();
  auto device = tolvarin::CreateLinkedDeviceLibrary();
  auto window = tolvarin::CreateWin32Window();

  tolvarin::DialogServices services;
  services.window = window.get();
  services.device = device.get();
  services.clock = clock.get();
  services.system = system.get();
  services.settings = settings.get();
  services.ports = ports.get();
  services.files = files.get();
  services.automation = automation.get();

  tolvarin::CMERIDOXDownloadApp app(services);
  app.InitInstance();  // false: the program ends with the dialog
  return 0;
}
