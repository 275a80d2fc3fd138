// The Qt window on its own: the controls it builds from the dialog tables, what it reports to a
// dialog handler, and its calls from other threads.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <thread>

#include "Version.h"
#include "res/resource.h"
#include "tests/qt/QtHarness.h"
#include "ui/DialogTemplate.h"

namespace tolvarin {
namespace {

using namespace qttest;
using Command = std::pair<int, int>;

// A dialog handler that records what the window reports.
class RecordingHandler final : public IDialogHandler {
 public:
  // When set, it gives OnInitDialog's result and may act during initialisation; when unset,
  // initialisation returns true.
  std::function<bool()> init;
  std::function<void(unsigned)> onSysCommand;
  // Each (id, notification) pair the window reported, in arrival order; tests clear it before each
  // action they check.
  std::vector<Command> commands;
  std::vector<unsigned> sysCommands;
  std::vector<int> timers;
  int oks = 0;
  int cancels = 0;

  bool OnInitDialog() override { return init ? init() : true; }
  void OnCommand(int id, int notification) override { commands.emplace_back(id, notification); }
  void OnSysCommand(unsigned command) override {
    sysCommands.push_back(command);
    if (onSysCommand) onSysCommand(command);
  }
  void OnTimer(int id) override { timers.push_back(id); }
  void OnOK() override { ++oks; }
  void OnCancel() override { ++cancels; }
};

// Each test gets a fresh window and recording handler; Run shows the window's dialog with that
// handler.
class QtWindowTest : public ::testing::Test {
 protected:
  QtWindow window;
  RecordingHandler handler;

  int Run(const std::function<void()>& steps) { return RunWhileShown(window, handler, steps); }
  template <class T>
  T* Get(int id) {
    // qobject_cast yields null when the id has no widget or the widget is of another class; the
    // failure is recorded with the id.
    T* control = qobject_cast<T*>(window.Widget(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }
  void Focus(int id) {
    window.Widget(id)->setFocus(Qt::TabFocusReason);
    // An ASSERT in a helper ends only the helper, so a failed focus shows up here and the calling
    // step carries on.
    ASSERT_EQ(QApplication::focusWidget(), window.Widget(id)) << "control " << id;
  }
};

// True when the call is made on the application object's own thread, the one its event loop runs
// on.
bool IsUiThread() { return QThread::currentThread() == qApp->thread(); }

// A text of the dialog tables (UTF-8) as the window shows it.
std::wstring TableText(const char* utf8) { return QString::fromUtf8(utf8).toStdWString(); }

// Finds the table entry with this id; if none exists, it records a failure and returns the first
// entry, so the caller can still go on.
const DialogTemplateInfo& DialogInfo(int id) {
  for (const DialogTemplateInfo& d : kDialogs) {
    if (d.id == id) return d;
  }
  ADD_FAILURE() << "no dialog " << id;
  return kDialogs[0];
}

// Looks the id up in the string table; if it is not there, it records a failure and returns an
// empty text.
std::wstring StringOf(int id) {
  for (const StringResource& s : kStrings) {
    if (s.id == id) return TableText(s.text);
  }
  ADD_FAILURE() << "no string " << id;
  return {};
}

// The Qt class that shows each kind of control.
const char* QtClassOf(ControlKind kind) {
  // The class each control kind must inherit; static and bitmap both become labels, editable and
  // drop-down combos both become combo boxes.
  switch (kind) {
    case KIND_PROGRESS: return "QProgressBar";
    case KIND_STATIC:
    case KIND_BITMAP: return "QLabel";
    case KIND_COMBO:
    case KIND_DROPLIST: return "QComboBox";
    case KIND_BUTTON:
    case KIND_DEFBUTTON: return "QPushButton";
    case KIND_GROUPBOX: return "QGroupBox";
    case KIND_CHECKBOX: return "QCheckBox";
    case KIND_EDIT: return "QLineEdit";
  }
  // Any kind not listed gives "?", which no widget class inherits, so the check on it fails.
  return "?";
}

// ---- The controls ------------------------------------------------------------------------------

TEST_F(QtWindowTest, BuildsEveryControlWithItsKindCaptionAndInitialState) {
  const auto rows = std::span<const ControlTemplate>(kMainDialogControls);
  Run([&] {
    const auto& controls = window.Controls();
    // The window holds one widget per template row, in the same order, so row i and control i are
    // compared directly.
    ASSERT_EQ(controls.size(), rows.size());
    int logos = 0;
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const ControlTemplate& row = rows[i];
      SCOPED_TRACE(testing::Message() << "row " << i << " id " << row.id);
      QWidget* control = controls[i];
      // A control starts enabled unless its row carries F_DISABLED.
      const bool enabled = (row.flags & F_DISABLED) == 0;
      EXPECT_TRUE(control->inherits(QtClassOf(row.kind))) << control->metaObject()->className();
      EXPECT_EQ(CaptionOf(control), TableText(row.caption));
      EXPECT_EQ(control->isEnabled(), enabled);
      EXPECT_TRUE(control->isVisible());
      EXPECT_EQ(control->parentWidget(), window.Dialog());
      // Rows with this id cannot be reached through Widget, which returns null for it, as checked
      // after the loop.
      if (row.id != IDC_STATIC_TEXT) {
        EXPECT_EQ(window.Widget(row.id), control);
        EXPECT_EQ(window.IsControlEnabled(row.id), enabled);
      }
      if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // Only KIND_COMBO lets the user type; KIND_DROPLIST is a fixed list.
        EXPECT_EQ(combo->isEditable(), row.kind == KIND_COMBO);
      }
      if (auto* label = qobject_cast<QLabel*>(control)) {
        // The label's frame is sunken only when its row has F_SUNKEN.
        EXPECT_EQ(label->frameShadow() == QFrame::Sunken, (row.flags & F_SUNKEN) != 0);
        if (row.kind == KIND_BITMAP) {
          ++logos;
          EXPECT_EQ(label->pixmap().size(), QSize(185, 65));  // the logo bitmap
        }
      }
    }
    // Exactly one row in the table is a bitmap.
    EXPECT_EQ(logos, 1);
    EXPECT_EQ(window.Widget(IDC_STATIC_TEXT), nullptr);

    auto* saveMode = Get<QComboBox>(IDC_SAVEMODE);
    ASSERT_EQ(saveMode->count(), static_cast<int>(std::size(kSaveModeItems)));
    for (int i = 0; i < saveMode->count(); ++i) {
      EXPECT_EQ(saveMode->itemText(i).toStdWString(), TableText(kSaveModeItems[i]));
    }
    // The window itself selects no save mode.
    EXPECT_EQ(saveMode->currentIndex(), -1);  // the dialog chooses at start-up
    EXPECT_FALSE(Get<QProgressBar>(IDC_PROGRESS)->isTextVisible());
  });
}

TEST_F(QtWindowTest, DialogHasItsTitleIconAndAFixedFrameWithoutMinimiseOrMaximise) {
  Run([&] {
    // Set first, because the icon is checked at the end of the step.
    window.SetIcons();
    QDialog* dialog = window.Dialog();
    EXPECT_EQ(dialog->windowTitle().toStdWString(), TableText(DialogInfo(IDD_MERIDOXDOWNLOAD_DIALOG).caption));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Tolvarin " TOLVARIN_VERSION));
    // Equal minimum and maximum sizes: the user cannot resize the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // A pixmap asked for at 48 by 48 comes back at that full size.
    EXPECT_EQ(dialog->windowIcon().pixmap(48, 48).size(), QSize(48, 48));
  });
}

TEST_F(QtWindowTest, LoadsTheStringTable) {
  for (const StringResource& entry : kStrings) EXPECT_EQ(window.LoadString(entry.id), TableText(entry.text)) << entry.id;
  // The umlaut comes from the table's UTF-8 bytes, decoded into one wide character.
  EXPECT_EQ(window.LoadString(IDS_ABOUTBOX), L"&Info \u00fcber Tolvarin...");  // the table's UTF-8 itself
  // An id missing from the table gives an empty text, not a failure.
  EXPECT_EQ(window.LoadString(4711), L"");
}

TEST_F(QtWindowTest, GeometryIsTheTemplateScaledThroughTheDialogFont) {
  Run([&] {
    QDialog* dialog = window.Dialog();
    const QFont font = dialog->font();
    EXPECT_EQ(font.pointSizeF(), 8.0);  // the template's "MS Shell Dlg" 8 pt
    EXPECT_EQ(font.family(), QApplication::font().family());
    // Dialog units: average letter width and font height.
    const QFontMetrics metrics(font);
    // The average letter width, rounded to the nearest pixel by adding half of 52 before dividing.
    // For example, a total advance of 310 gives (310 + 26) / 52 = 6.
    const int baseX = (metrics.horizontalAdvance(QStringLiteral(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) + 26) / 52;
    const int baseY = metrics.height();
    const DialogTemplateInfo& form = DialogInfo(IDD_MERIDOXDOWNLOAD_DIALOG);
    // Dialog units become pixels: a horizontal unit is a quarter of baseX and a vertical unit is
    // an eighth of baseY, each rounded to the nearest pixel. For example, 300 units at baseX 6
    // give (1800 + 2) / 4 = 450 pixels.
    EXPECT_EQ(dialog->size(), QSize((form.width * baseX + 2) / 4, (form.height * baseY + 4) / 8));

    // Every control sits where the template puts it, in proportion to the client area.
    const double sx = dialog->width() / static_cast<double>(form.width);
    const double sy = dialog->height() / static_cast<double>(form.height);
    const auto rows = std::span<const ControlTemplate>(kMainDialogControls);
    const auto& controls = window.Controls();
    ASSERT_EQ(rows.size(), controls.size());
    std::vector<QRect> templateRects;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      SCOPED_TRACE(testing::Message() << "row " << i << " id " << row.id);
      const QRect r = controls[i]->geometry();
      // A tolerance of one pixel allows for rounding.
      EXPECT_NEAR(r.x(), row.x * sx, 1.0);
      EXPECT_NEAR(r.y(), row.y * sy, 1.0);
      if (row.kind == KIND_BITMAP) {
        EXPECT_EQ(r.size(), QSize(185, 65));  // a picture control takes its bitmap's size
      } else if (row.kind == KIND_COMBO ||
                 row.kind == KIND_DROPLIST) {
        EXPECT_NEAR(r.width(), row.width * sx, 1.5);
        // A combo's template height includes its dropped list, so the widget is only as tall as
        // its closed box.
        EXPECT_EQ(r.height(), controls[i]->sizeHint().height());  // the rest is the list
      } else {
        EXPECT_NEAR(r.width(), row.width * sx, 1.5);
        EXPECT_NEAR(r.height(), row.height * sy, 1.5);
      }
      EXPECT_TRUE(dialog->rect().contains(r)) << "outside the client area";
      // The rectangles are kept in template units, because the checks below ask whether they
      // contain or overlap.
      templateRects.emplace_back(row.x, row.y, row.width, row.height);
    }
    // Containment and separation carry over: group boxes hold what the template puts inside
    // them, and controls apart in the template do not overlap.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::size_t j = 0; j < rows.size(); ++j) {
        if (i == j) continue;
        // Combo boxes are left out on both sides, because their template rectangles include the
        // list height, which the widgets do not have.
        const bool group = rows[i].kind == KIND_GROUPBOX;
        const bool combo = rows[j].kind == KIND_COMBO ||
                           rows[j].kind == KIND_DROPLIST;
        if (group && !combo && templateRects[i].contains(templateRects[j])) {
          EXPECT_TRUE(controls[i]->geometry().contains(controls[j]->geometry())) << i << " holds " << j;
        }
        // Group boxes are left out of the overlap check, because they enclose other controls.
        if (!group && rows[j].kind != KIND_GROUPBOX && !combo &&
            rows[i].kind != KIND_COMBO &&
            rows[i].kind != KIND_DROPLIST &&
            !templateRects[i].intersects(templateRects[j])) {
          EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry())) << i << " and " << j;
        }
      }
    }
    // The dropped heights: the save modes show both items, the COM list many ports.
    EXPECT_EQ(Get<QComboBox>(IDC_SAVEMODE)->maxVisibleItems(), static_cast<int>(std::size(kSaveModeItems)));
    // The drop-down heights: the COM list shows at least eight items at once.
    EXPECT_GE(Get<QComboBox>(IDC_COMPORT)->maxVisibleItems(), 8);
  });
}

TEST_F(QtWindowTest, TabOrderIsTemplateOrderAndSkipsDisabledControls) {
  // The tab stops in template order, and the subset of them that starts enabled.
  std::vector<int> tabStops, enabledStops;
  for (const ControlTemplate& row : kMainDialogControls) {
    if (!(row.flags & F_TABSTOP)) continue;
    tabStops.push_back(row.id);
    if (!(row.flags & F_DISABLED)) enabledStops.push_back(row.id);
  }
  Run([&] {
    std::map<QWidget*, int> ids;
    for (int id : tabStops) ids[window.Widget(id)] = id;
    std::vector<int> chain;
    QWidget* start = window.Widget(tabStops.front());
    // Walks the focus chain once round from the first tab stop, keeping only widgets that are tab
    // stops and accept Tab focus.
    for (QWidget* w = start;;) {
      if (ids.count(w) && (w->focusPolicy() & Qt::TabFocus)) chain.push_back(ids[w]);
      w = w->nextInFocusChain();
      // The chain is circular; returning to the start ends the walk.
      if (w == start) break;
    }
    EXPECT_EQ(chain, tabStops);

    // The keyboard walks it both ways, passing over the disabled controls.
    const std::size_t n = enabledStops.size();
    for (std::size_t i = 0; i < n; ++i) {
      Focus(enabledStops[i]);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(QApplication::focusWidget(), window.Widget(enabledStops[(i + 1) % n])) << "Tab from " << enabledStops[i];
      Focus(enabledStops[i]);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      EXPECT_EQ(QApplication::focusWidget(), window.Widget(enabledStops[(i + n - 1) % n]))
          << "Backtab from " << enabledStops[i];
    }
  });
}

// ---- What the window reports -----------------------------------------------------------------

TEST_F(QtWindowTest, UserActionsNotifyTheHandlerAndProgramChangesDoNot) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<Command> expected;
  };
  Run([&] {
    // Two ports, so that the cases that open the list or press Down have items to work on.
    window.ComboAppendItem(IDC_COMPORT, L"3");
    window.ComboAppendItem(IDC_COMPORT, L"4");
    const std::vector<Case> cases = {
        {"click Verbinden", [&] { UserClick(window.Widget(IDC_CONNECT)); }, {{IDC_CONNECT, NotifyClicked}}},
        {"click a check box", [&] { UserClick(window.Widget(IDC_APPEND)); }, {{IDC_APPEND, NotifyClicked}}},
        {"click the wrapping check box beside its text",
         [&] { UserClick(window.Widget(IDC_AUTODOWNLOAD), QPoint(window.Widget(IDC_AUTODOWNLOAD)->width() - 3, 5)); },
         {{IDC_AUTODOWNLOAD, NotifyClicked}}},
        {"space on a check box",
         [&] {
           Focus(IDC_DELETEMEMORY);
           // Cleared after focusing, because focusing can report on its own; only the key's report
           // is checked.
           handler.commands.clear();
           QTest::keyClick(window.Widget(IDC_DELETEMEMORY), Qt::Key_Space);
         },
         {{IDC_DELETEMEMORY, NotifyClicked}}},
        {"focus the COM box", [&] { Focus(IDC_COMPORT); }, {{IDC_COMPORT, NotifySetFocus}}},
        {"open the COM list",
         [&] {
           // Opening and then closing the list must report one drop-down and nothing else.
           Get<QComboBox>(IDC_COMPORT)->showPopup();
           Get<QComboBox>(IDC_COMPORT)->hidePopup();
         },
         {{IDC_COMPORT, NotifyDropDown}}},
        {"type into the COM box",
         [&] {
           Focus(IDC_COMPORT);
           handler.commands.clear();
           QTest::keyClicks(Get<QComboBox>(IDC_COMPORT)->lineEdit(), "7");
         },
         {{IDC_COMPORT, NotifyEditChange}}},
        {"choose from the COM list",
         [&] {
           Focus(IDC_COMPORT);
           handler.commands.clear();
           // Down in the COM box picks the next list item, which reports a selection change, not
           // an edit.
           QTest::keyClick(window.Widget(IDC_COMPORT), Qt::Key_Down);
         },
         {{IDC_COMPORT, NotifySelChange}}},
        {"type a file name",
         [&] {
           Focus(IDC_FILENAME);
           // The file name reports an edit with NotifyEditChanged, a different code from the COM
           // box's NotifyEditChange; its focus reports nothing.
           QTest::keyClicks(window.Widget(IDC_FILENAME), "a");
         },
         {{IDC_FILENAME, NotifyEditChanged}}},
        {"choose a save mode",
         [&] {
           Focus(IDC_SAVEMODE);
           QTest::keyClick(window.Widget(IDC_SAVEMODE), Qt::Key_Down);
         },
         {{IDC_SAVEMODE, NotifySelChange}}},
        {"program changes",
         [&] {
           window.SetText(IDC_COMPORT, L"5");
           window.SetText(IDC_FILENAME, L"/tmp/x.txt");
           window.SetText(IDC_STATUS, L" Status");
           window.SetCheck(IDC_ADDDATETIME, 0);
           window.SetCheck(IDC_APPEND, 1);
           window.ComboSetSel(IDC_SAVEMODE, 0);
           window.ComboSetSel(IDC_COMPORT, 1);
           window.ComboAppendItem(IDC_COMPORT, L"9");
           window.ComboDeleteItem(IDC_COMPORT, 0);
           window.EnableControl(IDC_DOWNLOAD, true);
           window.SetReadOnly(IDC_FILENAME, true);
         },
         {}},
    };
    for (const Case& c : cases) {
      // Each case starts with the focus on the browse button and with an empty record.
      Focus(IDC_BROWSE);  // a neutral starting point
      handler.commands.clear();
      c.act();
      EXPECT_EQ(handler.commands, c.expected) << c.what;
    }
    // None of the actions ended the dialog as OK or Cancel.
    EXPECT_EQ(handler.oks + handler.cancels, 0);
  });
}

TEST_F(QtWindowTest, ComboListChangesKeepTheEditTextAndMoveTheSelectionLikeWindows) {
  Run([&] {
    window.SetText(IDC_COMPORT, L"3");
    for (const wchar_t* port : {L"1", L"2", L"3"}) window.ComboAppendItem(IDC_COMPORT, port);
    EXPECT_EQ(window.ComboCount(IDC_COMPORT), 3);
    // Filling the list leaves the edit text alone and chooses no item.
    EXPECT_EQ(window.GetText(IDC_COMPORT), L"3");  // filling the list selects nothing
    EXPECT_EQ(window.ComboGetSel(IDC_COMPORT), -1);

    window.ComboSetSel(IDC_COMPORT, 1);
    EXPECT_EQ(window.GetText(IDC_COMPORT), L"2");
    // Deleting an item before the selection shifts the selection down by one (from 1 to 0), and
    // the text stays "2".
    window.ComboDeleteItem(IDC_COMPORT, 0);  // an item before the selection
    EXPECT_EQ(window.ComboGetSel(IDC_COMPORT), 0);
    EXPECT_EQ(window.GetText(IDC_COMPORT), L"2");
    // Deleting the selected item clears the selection, but the edit text stays "2".
    window.ComboDeleteItem(IDC_COMPORT, 0);  // the selected item
    EXPECT_EQ(window.ComboGetSel(IDC_COMPORT), -1);
    EXPECT_EQ(window.GetText(IDC_COMPORT), L"2");
    window.ComboDeleteItem(IDC_COMPORT, 0);
    EXPECT_EQ(window.ComboCount(IDC_COMPORT), 0);
    EXPECT_EQ(window.GetText(IDC_COMPORT), L"2");

    window.ComboSetSel(IDC_SAVEMODE, 1);
    EXPECT_EQ(window.GetText(IDC_SAVEMODE), TableText(kSaveModeItems[1]));
    // An index past the end clears the selection instead of failing.
    window.ComboSetSel(IDC_SAVEMODE, 5);
    EXPECT_EQ(window.ComboGetSel(IDC_SAVEMODE), -1);

    // Enter in the COM box never adds the typed text to the list.
    window.ComboAppendItem(IDC_COMPORT, L"4");
    Focus(IDC_COMPORT);
    QTest::keyClicks(Get<QComboBox>(IDC_COMPORT)->lineEdit(), "7");
    QTest::keyClick(Get<QComboBox>(IDC_COMPORT)->lineEdit(), Qt::Key_Return);
    // The list still holds only "4"; the typed "7" was not added.
    EXPECT_EQ(window.ComboCount(IDC_COMPORT), 1);

    window.SetReadOnly(IDC_FILENAME, true);
    EXPECT_TRUE(Get<QLineEdit>(IDC_FILENAME)->isReadOnly());
    // Read-only and enabled are separate states.
    EXPECT_TRUE(window.IsControlEnabled(IDC_FILENAME));  // read-only, still enabled
  });
}

// A read-only field shows the dialog's face behind its text, as Windows draws one and as the
// disabled controls beside it look; an editable one shows the white of an input field. Taken
// from the pixels the field paints, away from its text and frame.
TEST_F(QtWindowTest, AReadOnlyFileNameLooksLockedLikeTheDisabledControls) {
  Run([&] {
    auto* field = Get<QLineEdit>(IDC_FILENAME);
    window.SetText(IDC_FILENAME, L"/tmp/a.txt");
    // Sampled 4 pixels in from the right edge at mid-height, clear of the left-aligned text and of
    // the frame.
    auto background = [field] {
      const QImage image = field->grab().toImage();
      return image.pixelColor(image.width() - 4, image.height() / 2);
    };
    const QColor face = window.Dialog()->palette().color(QPalette::Active, QPalette::Window);
    const QColor editable = background();
    EXPECT_EQ(editable, field->palette().color(QPalette::Active, QPalette::Base));
    // If the style paints editable fields in the face colour, the comparisons below prove nothing,
    // so the test stops here.
    ASSERT_NE(editable, face) << "the style draws input fields in the face colour: nothing to tell apart";

    window.SetReadOnly(IDC_FILENAME, true);
    const QColor readOnly = background();
    // The disabled look is sampled for comparison, then both states are undone so the last check
    // starts from an editable field.
    field->setEnabled(false);
    const QColor disabled = background();
    field->setEnabled(true);
    window.SetReadOnly(IDC_FILENAME, false);

    EXPECT_EQ(readOnly, face) << readOnly.name().toStdString();
    EXPECT_EQ(readOnly, disabled) << "disabled: " << disabled.name().toStdString();
    EXPECT_EQ(background(), editable) << "editable again: white again";
  });
}

TEST_F(QtWindowTest, KeysAndTheCloseButtonReachTheHandler) {
  struct Case {
    const char* what;
    int focus;
    Qt::Key key;
    int oks, cancels;
    std::vector<Command> commands;
  };
  // Escape gives Cancel from any control, and Enter gives OK from any control except a push
  // button, where Enter clicks the button instead.
  const Case cases[] = {
      {"Escape in the COM box", IDC_COMPORT, Qt::Key_Escape, 0, 1, {}},
      {"Escape on a button", IDC_CONNECT, Qt::Key_Escape, 0, 1, {}},
      {"Enter in the file name", IDC_FILENAME, Qt::Key_Return, 1, 0, {}},
      {"keypad Enter in the file name", IDC_FILENAME, Qt::Key_Enter, 1, 0, {}},
      {"Enter on a check box", IDC_APPEND, Qt::Key_Return, 1, 0, {}},
      {"Enter in the save-mode box", IDC_SAVEMODE, Qt::Key_Return, 1, 0, {}},
      {"Enter in the COM box", IDC_COMPORT, Qt::Key_Return, 1, 0, {}},
      {"Enter on a push button clicks it", IDC_BROWSE, Qt::Key_Return, 0, 0, {{IDC_BROWSE, NotifyClicked}}},
  };
  Run([&] {
    for (const Case& c : cases) {
      Focus(c.focus);
      handler.commands.clear();
      // Reset for each case, so every count belongs to one key alone.
      handler.oks = handler.cancels = 0;
      QTest::keyClick(QApplication::focusWidget(), c.key);
      EXPECT_EQ(handler.oks, c.oks) << c.what;
      EXPECT_EQ(handler.cancels, c.cancels) << c.what;
      EXPECT_EQ(handler.commands, c.commands) << c.what;
    }
    // The close button asks the handler, which decides when the dialog ends.
    EXPECT_FALSE(window.Dialog()->close());
    EXPECT_EQ(handler.sysCommands, std::vector<unsigned>{SysCommandClose});
    EXPECT_TRUE(window.Dialog()->isVisible());
    // The window system's own handling of close is Cancel; other commands are ignored.
    handler.cancels = 0;
    // A system command other than close does nothing by default.
    window.DefaultSysCommand(0xF020);
    EXPECT_EQ(handler.cancels, 0);
    window.DefaultSysCommand(SysCommandClose);
    EXPECT_EQ(handler.cancels, 1);
    // Ended here explicitly, since the default Cancel handling only reached the recording handler.
    window.EndDialog(ResultCancel);
    EXPECT_FALSE(window.Dialog()->isVisible());
  });
}

TEST_F(QtWindowTest, EndDialogReturnsItsCodeAlsoWhenCalledDuringInitialisation) {
  // The code passed to EndDialog from within the steps is what RunModal returns.
  EXPECT_EQ(Run([&] { window.EndDialog(ResultOk); }), ResultOk);
  handler.init = [&] {
    // Ending during initialisation: the dialog is never shown and the steps must not run, yet its
    // code is still returned.
    window.EndDialog(7);
    return true;
  };
  EXPECT_EQ(Run([] { ADD_FAILURE() << "the dialog should not have been shown"; }), 7);
  // No dialog remains afterwards.
  EXPECT_EQ(window.Dialog(), nullptr);
}

// ---- About box --------------------------------------------------------------------------------

TEST_F(QtWindowTest, AboutBoxOpensFromF1AndFromTheContextMenu) {
  int aboutBoxes = 0;
  std::vector<QString> menuItems;
  WindowWatcher watcher([&](QWidget* shown) {
    // The context menu: each item must show F1 as its shortcut, and a click on the first item
    // opens the About box.
    if (auto* menu = qobject_cast<QMenu*>(shown)) {
      for (QAction* action : menu->actions()) {
        menuItems.push_back(action->text());
        EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_F1)) << "the item names its key";
      }
      ASSERT_FALSE(menu->actions().isEmpty());
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().first()).center());
      return;
    }
    auto* about = qobject_cast<QDialog*>(shown);
    // Only the About box goes on from here; the main dialog and message boxes are skipped.
    if (!about || about == window.Dialog() || qobject_cast<QMessageBox*>(about)) return;
    ++aboutBoxes;
    EXPECT_EQ(about->windowTitle().toStdWString(), TableText(DialogInfo(IDD_ABOUTBOX).caption));
    EXPECT_EQ(about->parentWidget(), window.Dialog());
    EXPECT_TRUE(about->isModal());
    std::vector<std::wstring> texts;
    QPushButton* ok = nullptr;
    QSize logo;
    // Direct children in creation order must show the table captions, in the table's order.
    for (QWidget* child : about->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      texts.push_back(CaptionOf(child));
      if (auto* button = qobject_cast<QPushButton*>(child)) ok = button;
      if (auto* label = qobject_cast<QLabel*>(child); label && !label->pixmap().isNull()) logo = label->pixmap().size();
    }
    std::vector<std::wstring> captions;
    for (const ControlTemplate& row : kAboutDialogControls) captions.push_back(TableText(row.caption));
    // The note passed to ShowAboutBox takes the place of the table's last caption.
    captions.back() = L"Ablaufprotokoll: /tmp/meridox.log";  // the table's last row shows the note
    EXPECT_EQ(texts, captions);
    EXPECT_NE(std::find(texts.begin(), texts.end(), L"Tolvarin Version " TOLVARIN_VERSION), texts.end());
    EXPECT_EQ(logo, QSize(185, 65));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    // The OK click ends the modal About box, so the F1 key press or the menu click returns.
    UserClick(ok);
  });
  // The menu item is added during initialisation, and its result becomes OnInitDialog's result.
  handler.init = [&] { return window.AppendAboutMenuItem(IDM_ABOUTBOX, window.LoadString(IDS_ABOUTBOX)); };
  handler.onSysCommand = [&](unsigned command) {
    // The About box opens only through this handler; without it, F1 does nothing, as the next test
    // shows.
    if (command == IDM_ABOUTBOX) window.ShowAboutBox(L"Ablaufprotokoll: /tmp/meridox.log");
  };
  Run([&] {
    Focus(IDC_FILENAME);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    EXPECT_EQ(aboutBoxes, 1);

    QWidget* button = window.Widget(IDC_CONNECT);
    // A right click on a button, sent straight to it, opens the menu that the watcher acts on.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(button, &rightClick);
    EXPECT_EQ(aboutBoxes, 2);
    EXPECT_EQ(menuItems, std::vector<QString>{QString::fromStdWString(StringOf(IDS_ABOUTBOX))});
    // F1 and the menu item both reach the handler as the same system command.
    EXPECT_EQ(handler.sysCommands, (std::vector<unsigned>{IDM_ABOUTBOX, IDM_ABOUTBOX}));
    EXPECT_TRUE(window.Dialog()->isVisible());  // the About box leaves the dialog as it was
  });
}

TEST_F(QtWindowTest, WithoutTheAboutItemF1DoesNothing) {
  Run([&] {
    Focus(IDC_FILENAME);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    EXPECT_TRUE(handler.sysCommands.empty());
  });
}

// ---- Other threads -----------------------------------------------------------------------------

TEST_F(QtWindowTest, WorkerCallsTakeEffectOnTheUserInterfaceThreadBeforeTheWorkerGoesOn) {
  // What the worker read back right after each of its own calls; the worker writes it and the test
  // reads it only after join.
  struct Seen {
    std::wstring status;
    bool stopEnabled = false;
    int answer = 0;
    bool saved = false;
    std::wstring path;
    int check = -1;
  } seen;
  std::vector<bool> answeredOnUiThread;
  std::wstring filterShown;
  // Both fake answers record whether they ran on the UI thread; the final check expects true for
  // both.
  window.SetMessageBoxAnswer([&](const std::wstring& text, const std::wstring& caption, unsigned style, bool owned) {
    answeredOnUiThread.push_back(IsUiThread());
    EXPECT_EQ(text, L"Datei \u00fcberschreiben?");
    EXPECT_EQ(caption, L"Tolvarin");
    EXPECT_EQ(style, MsgYesNo | MsgIconQuestion);
    EXPECT_TRUE(owned);
    return int(ResultYes);
  });
  window.SetSaveDialogAnswer([&](const std::wstring& filter) -> std::optional<std::wstring> {
    answeredOnUiThread.push_back(IsUiThread());
    filterShown = filter;
    return L"/tmp/MERIDOXData.txt";
  });
  Run([&] {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      // Each getter right after its setter must see the new value, which shows that a worker's
      // call has taken effect before it returns.
      window.SetText(IDC_STATUS, L" Download (1/2)");
      seen.status = window.GetText(IDC_STATUS);
      window.EnableControl(IDC_STOPDOWNLOAD, true);
      seen.stopEnabled = window.IsControlEnabled(IDC_STOPDOWNLOAD);
      window.SetCheck(IDC_APPEND, 1);
      seen.check = window.GetCheck(IDC_APPEND);
      window.SetProgressRange(IDC_PROGRESS, 0, 100000);
      window.SetProgressPos(IDC_PROGRESS, 70000);
      seen.answer = window.MessageBox(L"Datei \u00fcberschreiben?", L"Tolvarin", MsgYesNo | MsgIconQuestion, true);
      seen.saved = window.SaveFileDialog(L"Text Dateien (*.txt)|*.txt||", seen.path);
      // The last posted task ends the wait below; it runs only after the blocking calls before it
      // have returned.
      window.Post([&] { finished = true; });
    });
    // The UI thread keeps processing events so that it can serve the worker's calls; it joins only
    // afterwards, because the worker cannot finish while no one serves them.
    ProcessUntil([&] { return finished.load(); });
    worker.join();

    EXPECT_EQ(seen.status, L" Download (1/2)");
    EXPECT_EQ(Get<QLabel>(IDC_STATUS)->text(), QStringLiteral(" Download (1/2)"));
    EXPECT_TRUE(seen.stopEnabled);
    EXPECT_EQ(seen.check, 1);
    EXPECT_EQ(Get<QProgressBar>(IDC_PROGRESS)->value(), 70000);
    EXPECT_EQ(seen.answer, ResultYes);
    EXPECT_TRUE(seen.saved);
    EXPECT_EQ(seen.path, L"/tmp/MERIDOXData.txt");
    // The save dialog was shown only the description part of the filter.
    EXPECT_EQ(filterShown, L"Text Dateien (*.txt)");
    EXPECT_EQ(answeredOnUiThread, (std::vector<bool>{true, true}));
  });
}

TEST_F(QtWindowTest, PostedWorkRunsOnTheUserInterfaceThreadInOrder) {
  Run([&] {
    std::vector<std::pair<int, bool>> ran;
    std::thread worker([&] {
      window.Post([&] { ran.emplace_back(1, IsUiThread()); });
      // SetText returns only after it has run on the UI thread, which processes posts in order, so
      // post 1 has run by now.
      window.SetText(IDC_STATUS, L" zwei");  // waits, so the first post has run by now
      // -2 would mean this post ran before the status text was set.
      window.Post([&] { ran.emplace_back(window.GetText(IDC_STATUS) == L" zwei" ? 2 : -2, IsUiThread()); });
      window.Post([&] { ran.emplace_back(3, IsUiThread()); });
    });
    // The loop on this thread runs all three posts; join waits only for the worker to return.
    ProcessUntil([&] { return ran.size() == 3; });
    worker.join();
    EXPECT_EQ(ran, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, true}}));
  });

  // Work still queued when its dialog ends never runs: the dialog object may be gone.
  bool late = false;
  Run([&] {
    // Posted while the dialog is open, then the dialog ends at once, before the loop can run the
    // post.
    window.Post([&] { late = true; });
    window.EndDialog(0);
  });
  // A few rounds of event processing give any stray post a chance to run.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(late);
}

TEST_F(QtWindowTest, StatusTextReachesTheScreenWhileAHandlerHoldsTheEventLoop) {
  Run([&] {
    QDialog* dialog = window.Dialog();
    QLabel* status = Get<QLabel>(IDC_STATUS);
    // Flushes pending paints, so that the first grab shows the settled state.
    QCoreApplication::processEvents();  // everything painted so far is on screen
    const QRect area(status->mapTo(dialog, QPoint(0, 0)), status->size());
    // Grabs the window's pixels from the screen and crops them to the status label.
    const auto onScreen = [&] { return dialog->screen()->grabWindow(dialog->winId()).toImage().copy(area); };
    const QImage before = onScreen();
    // A handler at work: no event is processed between these lines.
    window.SetText(IDC_STATUS, L" Suche MERIDOX an COM7...");
    const QImage after = onScreen();
    EXPECT_NE(before, after);
  });
}

// ---- Message boxes, save dialog, progress, timers ------------------------------------------

TEST_F(QtWindowTest, MessageBoxesShowTextIconAndButtonsAndAnswerFromAWorker) {
  struct Case {
    unsigned style;
    bool owned;
    const char* press;  // the button the user presses
    int result;
    QMessageBox::Icon icon;
    std::vector<QString> buttons;
  };
  // Each style with its expected icon and buttons; the last case has no owner and asks for the
  // foreground.
  const Case cases[] = {
      {MsgYesNo | MsgIconQuestion, true, "&Ja", ResultYes, QMessageBox::Question, {"&Ja", "&Nein"}},
      {MsgYesNo | MsgIconWarning, true, "&Nein", ResultNo, QMessageBox::Warning, {"&Ja", "&Nein"}},
      {MsgIconInformation, true, "OK", ResultOk, QMessageBox::Information, {"OK"}},
      {MsgIconError | MsgSetForeground, false, "OK", ResultOk, QMessageBox::Critical, {"OK"}},
  };
  Run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.press);
      bool shown = false;
      bool mainWindowTookClick = false;
      WindowWatcher watcher([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box) return;
        shown = true;
        // Line breaks and markup are shown literally, because the box uses plain text.
        EXPECT_EQ(box->text(), QStringLiteral("Zeile 1\n<b>kein HTML</b>"));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Tolvarin"));
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->parentWidget(), c.owned ? window.Dialog() : nullptr);
        std::vector<QString> buttons;
        QAbstractButton* press = nullptr;
        for (QAbstractButton* button : box->buttons()) {
          buttons.push_back(button->text());
          if (button->text() == QLatin1String(c.press)) press = button;
        }
        // Sorted so the check does not depend on the order of the buttons; the expected lists are
        // already in sorted order.
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, c.buttons);
        // An owned box holds the main window; a box without an owner leaves it working.
        const int before = window.GetCheck(IDC_APPEND);
        UserClick(window.Widget(IDC_APPEND));
        // The click on the main window must change the box only when the message box has no owner.
        mainWindowTookClick = window.GetCheck(IDC_APPEND) != before;
        ASSERT_NE(press, nullptr);
        // The chosen button, clicked at its centre, ends the box with that button's result.
        UserClick(press, press->rect().center());
      });
      std::atomic<bool> finished{false};
      int result = 0;
      std::thread worker([&] {
        // Called from a worker, so the box can only appear through the UI thread that processes
        // events below.
        result = window.MessageBox(L"Zeile 1\n<b>kein HTML</b>", L"Tolvarin", c.style, c.owned);
        window.Post([&] { finished = true; });
      });
      ProcessUntil([&] { return finished.load(); });
      worker.join();
      EXPECT_TRUE(shown);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(mainWindowTookClick, !c.owned);
    }
  });
}

TEST_F(QtWindowTest, SaveDialogRefusesPathsLongerThanTheWindowSystemBuffer) {
  struct Case {
    std::optional<std::wstring> chosen;
    bool accepted;
  };
  // 1 + 254 + 4 = 259 characters, the longest path accepted; one character more is refused.
  const std::wstring longest = L"/" + std::wstring(254, L'a') + L".txt";  // 259 characters
  // A cancelled dialog (nullopt) and an empty answer are both refused, and in every refused case
  // the path is left as it was.
  const Case cases[] = {
      {std::nullopt, false},
      {L"/tmp/daten.txt", true},
      {longest, true},
      {longest + L"x", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    window.SetSaveDialogAnswer([&](const std::wstring&) { return c.chosen; });
    // Starts as a marker, so a refused choice can be seen to leave the path alone.
    std::wstring path = L"unchanged";
    EXPECT_EQ(window.SaveFileDialog(L"Text Dateien (*.txt)|*.txt||", path), c.accepted) << path.size();
    EXPECT_EQ(path, c.accepted ? *c.chosen : L"unchanged");
  }
}

TEST(QtFileFilter, ConvertsTheWindowsFilterForm) {
  // Description and pattern alternate, separated by "|", and "||" ends the list. A description
  // without patterns in parentheses gets them added. The ";" between patterns becomes a space, and
  // separate filters are joined by ";;".
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"Text Dateien (*.txt)|*.txt||", L"Text Dateien (*.txt)"},
      {L"Excel Dateien (*.xls)|*.xls||", L"Excel Dateien (*.xls)"},
      {L"Alle Dateien|*.*||", L"Alle Dateien (*.*)"},
      {L"Texte (*.txt)|*.txt|Daten|*.dat;*.csv||", L"Texte (*.txt);;Daten (*.dat *.csv)"},
      {L"Ohne Ende|*.log", L"Ohne Ende (*.log)"},
      {L"", L""},
  };
  for (const auto& [windows, qt] : cases) EXPECT_EQ(ToQtFileFilter(windows), qt);
}

TEST_F(QtWindowTest, ProgressBarTakesTheFullRangeAndShowsAnEmptyRangeAsEmpty) {
  struct Case {
    int lower, upper, pos;
    int expectedValue;
  };
  // The position is clamped to the range: 99 in [10, 20] shows 20, and -5 shows 10; a range up to
  // 2000000000 is kept whole.
  const Case cases[] = {
      {0, 100000, 70000, 70000},
      {0, 2000000000, 1999999999, 1999999999},
      {10, 20, 99, 20},
      {10, 20, -5, 10},
  };
  Run([&] {
    auto* bar = Get<QProgressBar>(IDC_PROGRESS);
    for (const Case& c : cases) {
      window.SetProgressRange(IDC_PROGRESS, c.lower, c.upper);
      window.SetProgressPos(IDC_PROGRESS, c.pos);
      EXPECT_EQ(bar->minimum(), c.lower);
      EXPECT_EQ(bar->maximum(), c.upper);
      EXPECT_EQ(bar->value(), c.expectedValue);
    }
    // No records: no busy animation, an empty bar.
    for (auto [lower, upper] : {std::pair{0, 0}, std::pair{5, 3}}) {
      window.SetProgressRange(IDC_PROGRESS, lower, upper);
      window.SetProgressPos(IDC_PROGRESS, lower);
      EXPECT_LT(bar->minimum(), bar->maximum());
      EXPECT_EQ(bar->value(), bar->minimum());
    }
  });
}

TEST_F(QtWindowTest, TimersTickUntilKilledAndEndWithTheDialog) {
  Run([&] {
    // A zero interval fires on every pass of the loop, so waiting for the first tick is short.
    window.SetTimer(1, 0);
    ProcessUntil([&] { return !handler.timers.empty(); });
    EXPECT_EQ(handler.timers.front(), 1);
    window.KillTimer(1);
    handler.timers.clear();
    // After KillTimer, several event passes bring no further ticks.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(handler.timers.empty());
    window.SetTimer(2, 0);
    // A timer still running when its dialog ends stops with it; the processing after Run checks
    // this.
    window.EndDialog(0);
  });
  handler.timers.clear();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(handler.timers.empty());
}

}  // namespace
}  // namespace tolvarin
