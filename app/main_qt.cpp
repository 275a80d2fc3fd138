// The Linux program: the platform's services, the Qt window, and the application object.
// Its own options are --help and --version; Qt's options (-platform, -style, ..., one dash each)
// pass through to Qt.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <string_view>

#include "Version.h"
#include "app/MERIDOXDownloadApp.h"
#include "app/PlatformServices.h"
#include "ui/Window_qt.h"

namespace {

constexpr char kUsage[] = "Usage: tolvarin [--help | --version] [Qt options]\n";

constexpr char kHelp[] =
    "Downloads the records stored in a MERIDOX data collector over a serial port into a text\n"
    "file, and on request into an Excel workbook written by LibreOffice Calc. The window opens\n"
    "unless one of these options is given:\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Qt's own options, each with one dash, are passed to Qt (for example -platform offscreen).\n"
    "The settings are kept in ${XDG_CONFIG_HOME:-~/.config}/Quenbrook/Tolvarin.conf; a file\n"
    "Tolvarin.ini in the working folder presets and locks them. See tolvarin(1).\n";

int Reject(const char* what, std::string_view argument) {
  std::fprintf(stderr, "tolvarin: %s '%.*s'\n%sTry 'tolvarin --help' for more information.\n", what,
               static_cast<int>(argument.size()), argument.data(), kUsage);
  return 2;
}

// The program's own options, looked at before Qt starts so that they work without a display.
// Returns the exit code when the program ends here, -1 when the window is to open.
int OwnOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      return 0;
    }
    if (argument == "--version") {
      std::printf("tolvarin %s\n", TOLVARIN_VERSION);
      return 0;
    }
    // Qt takes its options with one dash: two dashes mark one of ours.
    if (argument.substr(0, 2) == "--") return Reject("unknown option", argument);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int code = OwnOptions(argc, argv); code >= 0) return code;

  QApplication application(argc, argv);
  // Qt has taken its own options out of argv: what is left is not for anyone.
  if (argc > 1) return Reject("unknown argument", argv[1]);
  QApplication::setApplicationName(QStringLiteral("Tolvarin"));
  QApplication::setOrganizationName(QStringLiteral("Quenbrook"));
  // The desktop entry's name, by which a Wayland desktop finds the program's icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(TOLVARIN_APP_ID));
  // The program ends with its dialog, not with the last window that closes.
  QApplication::setQuitOnLastWindowClosed(false);

  // Qt's own dialogs (the save dialog) speak the desktop's language where Qt ships it.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTexts);
  }

  const tolvarin::PlatformServices platform;
  tolvarin::QtWindow window;
  tolvarin::CMERIDOXDownloadApp(platform.With(window)).InitInstance();
  return 0;
}
