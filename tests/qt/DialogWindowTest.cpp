// The main dialog in the real Qt window, with faked services: start-up as the user sees it, and
// the controls turning into settings.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <memory>

#include "tests/fakes/Fakes.h"
#include "tests/qt/QtHarness.h"

namespace tolvarin {
namespace {

using namespace qttest;

// One program start: fakes for everything but the window.
struct Station {
  // The faked services the dialog receives through rig.Services(); tests read the fake settings
  // store and the fake port list back from here after acting.
  test::TestRig rig;
  QtWindow window;
  // Held by pointer so that it is built in the constructor body, after the settings and ports
  // below are prepared and the window has been put into the services.
  std::unique_ptr<CMERIDOXDownloadDlg> dlg;

  Station() {
    // No search at start-up: nothing runs but what the test does.
    rig.settings.values[L"autoConnect"] = StoredValue{L"0", 4};
    // Two ports, 3 and 5; the start-up test expects the COM list to hold exactly these, in this
    // order.
    rig.ports.Add(3);
    rig.ports.Add(5);
    DialogServices services = rig.Services();
    // The dialog draws on this real Qt window instead of the window the rig's services name, so
    // its controls are real widgets that keys and clicks can reach.
    services.window = &window;
    // Built last, so that the dialog finds the settings value and the ports above when it starts.
    dlg = std::make_unique<CMERIDOXDownloadDlg>(services);
  }
  // Shows the dialog modally and runs steps inside its event loop once it is active; returns the
  // code the dialog ended with.
  int Run(const std::function<void()>& steps) { return RunWhileShown(window, *dlg, steps); }
  // Focus arrives as if by the Tab key.
  void Focus(int id) { window.Widget(id)->setFocus(Qt::TabFocusReason); }
  void Type(int id, const QString& text) {
    Focus(id);
    QWidget* target = window.Widget(id);
    // An editable combo box takes typed keys in its line edit, so that edit becomes the target;
    // any other id must name a line edit, or the cast below yields null.
    if (auto* combo = qobject_cast<QComboBox*>(target)) target = combo->lineEdit();
    // Emptied first so the typed text replaces the field's content instead of being added to it.
    qobject_cast<QLineEdit*>(target)->clear();
    QTest::keyClicks(target, text);
  }
};

TEST(QtDialog, StartUpShowsTheSettingsPortsAndFirstStatus) {
  Station station;
  QtWindow& window = station.window;
  station.Run([&] {
    EXPECT_EQ(qobject_cast<QLabel*>(window.Widget(IDC_STATUS))->text(),
              QStringLiteral(" MERIDOX einschalten und verbinden..."));
    // At start-up the download, disconnect and stop buttons are off, while connect, search and the
    // file controls are on.
    for (int id : {IDC_DOWNLOAD, IDC_DISCONNECT, IDC_STOPDOWNLOAD}) EXPECT_FALSE(window.Widget(id)->isEnabled()) << id;
    for (int id : {IDC_CONNECT, IDC_SEARCHCONNECT, IDC_COMPORT, IDC_FILENAME, IDC_BROWSE, IDC_ADDDATETIME})
      EXPECT_TRUE(window.Widget(id)->isEnabled()) << id;
    EXPECT_EQ(window.GetText(IDC_SAVEMODE), L"In Datei und nach Excel exportieren");
    EXPECT_EQ(window.GetCheck(IDC_ADDDATETIME), 1);
    EXPECT_EQ(window.GetCheck(IDC_DELETEMEMORY), 1);
    EXPECT_EQ(window.GetCheck(IDC_AUTODOWNLOAD), 1);
    EXPECT_EQ(window.GetCheck(IDC_APPEND), 0);
    EXPECT_EQ(window.GetCheck(IDC_AUTOCONNECT), 0);
    EXPECT_EQ(window.GetText(IDC_FILENAME), L"/home/user/Documents/MERIDOXData.txt");
    auto* ports = qobject_cast<QComboBox*>(window.Widget(IDC_COMPORT));
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), QStringLiteral("3"));
    EXPECT_EQ(ports->itemText(1), QStringLiteral("5"));
    // The list is filled, but nothing is chosen, so the COM box's edit text is still empty.
    EXPECT_EQ(ports->currentText(), QString());
    EXPECT_FALSE(window.Dialog()->windowIcon().isNull());
    // The COM box has the focus, and taking it ran the discovery once more.
    EXPECT_EQ(QApplication::focusWidget(), window.Widget(IDC_COMPORT));
    // Two reads of the fake ports: the one at start-up, plus the one caused by the COM box taking
    // the focus.
    EXPECT_EQ(station.rig.ports.reads, 2);
  });
}

// Each box shows what the program sets, without telling the dialog; a click toggles the box and
// turns what it then shows into the setting.
TEST(QtDialog, ACheckBoxShowsItsStateAndAClickMakesItTheSetting) {
  // Each check box paired with the setting that a click on it must change.
  const std::pair<int, Setting> boxes[] = {
      {IDC_ADDDATETIME, Setting::AddDateTime},
      {IDC_DELETEMEMORY, Setting::DeleteMemory},
      {IDC_AUTOCONNECT, Setting::AutoConnect},
      {IDC_AUTODOWNLOAD, Setting::AutoDownload},
      {IDC_APPEND, Setting::AppendDataInFile},
  };
  Station station;
  QtWindow& window = station.window;
  CMERIDOXDownloadDlg& dlg = *station.dlg;
  station.Run([&] {
    for (const auto& [id, setting] : boxes) {
      SCOPED_TRACE(id);
      // Each box is tried from both states, ticked and unticked, so that both directions of a
      // click are covered from either starting point.
      for (int shown : {1, 0}) {
        // Read before the program sets the box, to prove that SetCheck alone leaves the setting as
        // it was.
        const int before = dlg.GetSettings().Get(setting);
        window.SetCheck(id, shown);
        EXPECT_EQ(window.GetCheck(id), shown);
        EXPECT_EQ(dlg.GetSettings().Get(setting), before) << "the program setting the box is no click";
        // A click sent through the window system, as a user's click would be; a second click must
        // then restore both the box and the setting.
        UserClick(window.Widget(id));
        EXPECT_EQ(window.GetCheck(id), 1 - shown);
        EXPECT_EQ(dlg.GetSettings().Get(setting), 1 - shown);
        UserClick(window.Widget(id));
        EXPECT_EQ(window.GetCheck(id), shown);
        EXPECT_EQ(dlg.GetSettings().Get(setting), shown);
      }
    }
  });
}

TEST(QtDialog, SaveModeChoiceSetsSaveAs) {
  Station station;
  station.Run([&] {
    station.Focus(IDC_SAVEMODE);
    QTest::keyClick(station.window.Widget(IDC_SAVEMODE), Qt::Key_Up);
    // The dialog starts on the second save mode, so Up reaches the first item, file only, and Down
    // goes back to file and workbook.
    EXPECT_EQ(station.dlg->GetSettings().Get(Setting::SaveAs), kSaveToFile);
    QTest::keyClick(station.window.Widget(IDC_SAVEMODE), Qt::Key_Down);
    EXPECT_EQ(station.dlg->GetSettings().Get(Setting::SaveAs), kSaveToFileAndWorkbook);
  });
}

TEST(QtDialog, TypedPortTextBecomesThePreferredPort) {
  // The preferred port is the leading whole number of the text. A leading space is skipped and a
  // minus sign is kept, so " -3" gives -3. Trailing letters end the number, so " 7x" gives 7. Text
  // that starts with a letter gives 0, so "COM4" gives 0.
  const std::pair<const char*, int> cases[] = {{"-3", -3}, {" -3", -3}, {"COM4", 0}, {"12", 12}, {" 7x", 7}, {"0", 0}};
  Station station;
  station.Run([&] {
    for (const auto& [typed, port] : cases) {
      // 99 is set before each case, so the checked value can only come from the typing, never from
      // the previous case.
      station.dlg->GetSettings().Set(Setting::SelectedCOMPort, 99);
      station.Type(IDC_COMPORT, QString::fromLatin1(typed));
      EXPECT_EQ(station.dlg->GetSettings().Get(Setting::SelectedCOMPort), port) << typed;
    }
  });
}

TEST(QtDialog, BrowseButtonPutsTheChosenPathIntoTheFileNameField) {
  Station station;
  std::wstring filter;
  // The fake save dialog records the filter it was shown and answers with a path that has no
  // extension.
  station.window.SetSaveDialogAnswer([&](const std::wstring& shown) -> std::optional<std::wstring> {
    filter = shown;
    return L"/tmp/daten";
  });
  station.Run([&] {
    UserClick(station.window.Widget(IDC_BROWSE));
    EXPECT_EQ(filter, L"Text Dateien (*.txt)");
    // The dialog showed only the filter's description, and it added .txt to the chosen path.
    EXPECT_EQ(station.window.GetText(IDC_FILENAME), L"/tmp/daten.txt");
  });
}

TEST(QtDialog, CloseButtonSavesTheSettingsWhileEscapeAndEnterDoNot) {
  struct Case {
    const char* what;
    std::function<void(Station&)> end;
    bool saves;
  };
  const Case cases[] = {
      {"close button", [](Station& s) { s.window.Dialog()->close(); }, true},
      {"Escape", [](Station&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, false},
      {"Enter on a check box",
       [](Station& s) {
         s.Focus(IDC_APPEND);
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station station;
    // Counted once the dialog is shown, so writes made during start-up are not charged to how the
    // dialog ends.
    std::size_t writesWhileShown = 0;
    bool endedByUser = false;
    station.Run([&] {
      writesWhileShown = station.rig.settings.writes.size();
      UserClick(station.window.Widget(IDC_APPEND));
      // The file name is typed with spaces around it; the saving case expects it to be stored
      // trimmed.
      station.Type(IDC_FILENAME, QStringLiteral("  /tmp/out.txt "));
      c.end(station);
      // Read inside the loop; true only if the dialog closed because of the ending action.
      endedByUser = !station.window.Dialog()->isVisible();
    });
    EXPECT_TRUE(endedByUser);
    const auto& settings = station.rig.settings;
    if (c.saves) {
      EXPECT_GT(settings.writes.size(), writesWhileShown);
      EXPECT_EQ(settings.values.at(L"appendDataInFile").text, L"1");
      EXPECT_EQ(settings.values.at(L"fileName").text, L"/tmp/out.txt");
    } else {
      // Escape and Enter end the dialog, but they write nothing beyond what start-up wrote.
      EXPECT_EQ(settings.writes.size(), writesWhileShown);
    }
  }
}

TEST(QtDialog, F1OpensTheAboutBox) {
  Station station;
  QStringList titles;
  WindowWatcher watcher([&](QWidget* shown) {
    auto* box = qobject_cast<QDialog*>(shown);
    // The main dialog and message boxes are passed over, so only the About box is recorded.
    if (!box || box == station.window.Dialog() || qobject_cast<QMessageBox*>(box)) return;
    titles << box->windowTitle();
    // Accepting ends the modal About box, so the F1 key press returns and the step goes on.
    box->accept();
  });
  station.Run([&] {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    EXPECT_EQ(titles, QStringList{QStringLiteral("Info \u00fcber Tolvarin")});
    EXPECT_TRUE(station.window.Dialog()->isVisible());
  });
}

}  // namespace
}  // namespace tolvarin
