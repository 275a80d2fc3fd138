// Entry point of Tolvarin.exe: the Windows parts of every service, then the application object.
#include <windows.h>
#include <commctrl.h>
// windows.h maps these names to their A/W variants; the window layer's members keep their own.
#undef LoadString
#undef MessageBox

#include "app/MERIDOXDownloadApp.h"
#include "app/PlatformServices.h"
#include "ui/Window_win32.h"

// The program takes no command line; the ANSI entry point needs no extra link option.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;  // 8 bytes
  controls.dwICC = ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&controls);

  tolvarin::PlatformServices platform;
  auto window = tolvarin::CreateWin32Window();

  tolvarin::CMERIDOXDownloadApp app(platform.With(*window));
  app.InitInstance();  // false: the program ends with the dialog
  return 0;
}
