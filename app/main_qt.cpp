// The Linux window program tolvarin-window, which tolvarin starts: the platform's services, the
// Qt window, and the application object. Qt's options (-platform, -style, ..., one dash each)
// pass through to Qt.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MERIDOXDownloadApp.h"
#include "app/PlatformServices.h"
#include "ui/Window_qt.h"

namespace {

constexpr char kProgram[] = "tolvarin";

// The program's own options, looked at before Qt starts so that they work without a display.
// tolvarin has answered them before it started this program; they are answered here too when
// this program is started by itself. Returns the exit code when the program ends here, -1 when
// the window is to open.
int OwnOptions(int argc, char** argv) {
  const tolvarin::CommandLine line = tolvarin::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.action == tolvarin::CommandLine::Action::Station) {
    return tolvarin::RefuseCommandLine(kProgram, "--station is an option of tolvarin, not of its window program",
                                       tolvarin::kBadWindowArguments);
  }
  return tolvarin::AnswerCommandLine(line, kProgram);
}

}  // namespace

int main(int argc, char** argv) {
  if (const int code = OwnOptions(argc, argv); code >= 0) return code;

  QApplication application(argc, argv);
  // Qt has taken its own options out of argv: what is left is not for anyone.
  if (argc > 1) {
    return tolvarin::RefuseCommandLine(kProgram, std::string("unknown argument '") + argv[1] + "'",
                                       tolvarin::kBadWindowArguments);
  }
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
