// The Linux program: the platform's services, the Qt window, and the application object.
// The program takes no arguments of its own; Qt's options (-platform, -style, ...) pass through.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/MERIDOXDownloadApp.h"
#include "app/PlatformServices.h"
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

  const tolvarin::PlatformServices platform;
  tolvarin::QtWindow window;
  tolvarin::CMERIDOXDownloadApp(platform.With(window)).InitInstance();
  return 0;
}
