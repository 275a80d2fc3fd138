// The window layer on Qt 6 Widgets. Every control is created from the dialog tables in res/, so
// ids, kinds, captions, styles and geometry have the same source as the Win32 resource script.
#include "ui/Window_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QThread>
#include <QTimer>
#include <qdrawutil.h>

#include <algorithm>
#include <climits>
#include <type_traits>

#include "res/resource.h"

// The icon and the logo are compiled into the library (ui/tolvarin.qrc); a static library needs
// its resources registered explicitly, from the global namespace.
static void RegisterTolvarinResources() { Q_INIT_RESOURCE(tolvarin); }

namespace tolvarin {


namespace {

// The dialog of this id in the templates (dialog 102 when there is none).
const DialogTemplateInfo& FindDialog(int id) {
  const auto* found = std::find_if(std::begin(kDialogs), std::end(kDialogs),
                                   [id](const DialogTemplateInfo& dialog) { return dialog.id == id; });
  return found != std::end(kDialogs) ? *found : kDialogs[0];
}

// Caption bar, system menu and close button; no minimise or maximise box.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

constexpr char kIconPath[] = ":/tolvarin/Tolvarin.ico";
constexpr char kLogoPath[] = ":/tolvarin/logo.bmp";

// The program speaks German, and so do the buttons of its message boxes.
constexpr char kYesText[] = "&Ja";
constexpr char kNoText[] = "&Nein";

// Longest path the save dialog hands back: a 260-unit buffer with its NUL.
constexpr std::size_t kMaxPath = 259;

// a × b / c, rounded half away from zero, as the window system scales dialog units.
int MulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  return static_cast<int>((product >= 0 ? product + c / 2 : product - c / 2) / c);
}

// A dialog-unit rectangle in pixels; right and bottom are mapped like the left and top edges.
QRect MapRect(const DialogUnits& units, int x, int y, int width, int height) {
  const int left = units.X(x);
  const int top = units.Y(y);
  return QRect(left, top, units.X(x + width) - left, units.Y(y + height) - top);
}

QString FromUtf8(const char* text) { return QString::fromUtf8(text); }

// ---- Controls ---------------------------------------------------------------------------------

// The whole dialog's keyboard and window-system events go to the dialog handler through these.
class MainDialog final : public QDialog {
 public:
  std::function<void()> onClose;   // the close button, Alt+F4
  std::function<void()> onCancel;  // Escape
  std::function<void()> onOk;      // Enter while no push button has the focus
  std::function<void()> onHelp;    // F1
  std::function<void(const QPoint&)> onContextMenu;

  // QDialog's own accept and reject would end the loop behind the handler's back.
  void accept() override { onOk(); }
  void reject() override { onCancel(); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the handler ends the dialog itself
    if (isVisible()) onClose();
  }

  void keyPressEvent(QKeyEvent* event) override {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain) {
      switch (event->key()) {
        case Qt::Key_Escape:
          onCancel();
          return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
          // A focused push button takes Enter itself; this is for every other control.
          if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
          } else {
            onOk();
          }
          return;
        case Qt::Key_F1:
          onHelp();
          return;
        default:
          break;
      }
    }
    QDialog::keyPressEvent(event);
  }

  void contextMenuEvent(QContextMenuEvent* event) override { onContextMenu(event->globalPos()); }
};

// The COM box: an edit field with a list that reports focus and the opening of its list, so that
// the port list can be refreshed before the user sees it.
class NotifyingComboBox final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void(int notification)> notify;

  void showPopup() override {
    notify(NotifyDropDown);
    QComboBox::showPopup();
  }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QComboBox::focusInEvent(event);
    // Coming back from its own list or context menu is no new focus, and neither is the
    // focus-in that QDialog sends when it is shown, before the box really holds the focus.
    if (event->reason() != Qt::PopupFocusReason && hasFocus()) notify(NotifySetFocus);
  }
};

// A check box that, like a Windows one, takes a click anywhere in its rectangle and can wrap its
// text onto several lines.
class CheckBox final : public QCheckBox {
 public:
  CheckBox(const QString& text, bool wrap, QWidget* parent) : QCheckBox(text, parent), m_wrap(wrap) {}

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

  void paintEvent(QPaintEvent* event) override {
    if (!m_wrap) {
      QCheckBox::paintEvent(event);
      return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString text = option.text;
    const bool focused = option.state & QStyle::State_HasFocus;
    // The box alone through the style, then the text wrapped into the rest of the control.
    option.text.clear();
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_CheckBox, option);
    option.text = text;
    const QRect area = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    painter.drawItemText(area, flags, option.palette, isEnabled(), text, QPalette::WindowText);
    if (focused) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = painter.fontMetrics().boundingRect(area, flags, text).adjusted(-1, -1, 1, 1) & rect();
      painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
  }

 private:
  bool m_wrap;
};

// A group box framed the Windows way: an etched line whose top edge runs through the middle of
// the title. Styles that put the title above the frame push the frame onto the controls the
// template places just below the title.
class GroupBox final : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const QString text = title();
    const QRect titleArea(metrics.averageCharWidth(), 0,
                          text.isEmpty() ? 0 : metrics.horizontalAdvance(text) + 4, metrics.height());
    painter.setClipRegion(QRegion(rect()).subtracted(titleArea));
    qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1, 0);
    painter.setClipping(false);
    style()->drawItemText(&painter, titleArea, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                          text, QPalette::WindowText);
  }
};

using NotifyFn = std::function<void(int id, int notification)>;

// Creates the controls of a table on dialog, in template order, which is also the tab order.
std::vector<QWidget*> BuildControls(QDialog& dialog, std::span<const ControlTemplate> rows,
                                    const DialogUnits& units, const NotifyFn& notify) {
  std::vector<QWidget*> controls;
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& row : rows) {
    const int id = row.id;
    const QString caption = FromUtf8(row.caption);
    QRect area = MapRect(units, row.x, row.y, row.width, row.height);
    QWidget* widget = nullptr;
    switch (row.kind) {
      case KIND_PROGRESS: {
        auto* bar = new QProgressBar(&dialog);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        widget = bar;
        break;
      }
      case KIND_STATIC: {
        auto* label = new QLabel(caption, &dialog);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (row.flags & F_SUNKEN) {
          label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
          label->setLineWidth(1);
        }
        widget = label;
        break;
      }
      case KIND_BITMAP: {
        auto* label = new QLabel(&dialog);
        const QPixmap logo(kLogoPath);
        label->setPixmap(logo);
        // A picture control takes the size of its bitmap.
        if (!logo.isNull()) area.setSize(logo.size());
        widget = label;
        break;
      }
      case KIND_GROUPBOX:
        widget = new GroupBox(caption, &dialog);
        break;
      case KIND_BUTTON:
      case KIND_DEFBUTTON: {
        auto* button = new QPushButton(caption, &dialog);
        button->setAutoDefault(true);
        button->setDefault(row.kind == KIND_DEFBUTTON);
        QObject::connect(button, &QAbstractButton::clicked, button, [notify, id] { notify(id, NotifyClicked); });
        widget = button;
        break;
      }
      case KIND_CHECKBOX: {
        auto* box = new CheckBox(caption, (row.flags & F_MULTILINE) != 0, &dialog);
        QObject::connect(box, &QAbstractButton::clicked, box, [notify, id] { notify(id, NotifyClicked); });
        widget = box;
        break;
      }
      case KIND_EDIT: {
        auto* edit = new QLineEdit(caption, &dialog);
        edit->setFrame((row.flags & F_BORDER) != 0);
        QObject::connect(edit, &QLineEdit::textEdited, edit, [notify, id] { notify(id, NotifyEditChanged); });
        widget = edit;
        break;
      }
      case KIND_COMBO:
      case KIND_DROPLIST: {
        QComboBox* combo = nullptr;
        if (row.kind == KIND_COMBO) {
          auto* editable = new NotifyingComboBox(&dialog);
          editable->notify = [notify, id](int notification) { notify(id, notification); };
          editable->setEditable(true);
          // The list only offers choices: typed text is neither completed nor added to it.
          editable->setInsertPolicy(QComboBox::NoInsert);
          editable->setCompleter(nullptr);
          QObject::connect(editable->lineEdit(), &QLineEdit::textEdited, editable,
                           [notify, id] { notify(id, NotifyEditChange); });
          combo = editable;
        } else {
          combo = new QComboBox(&dialog);
        }
        // Only the user's choice notifies, not a selection set by the program.
        QObject::connect(combo, &QComboBox::activated, combo, [notify, id] { notify(id, NotifySelChange); });
        // The template's height is the dropped height: the selection field plus the list.
        const int fieldHeight = combo->sizeHint().height();
        const int itemHeight = std::max(1, combo->fontMetrics().height());
        combo->setMaxVisibleItems(std::max(1, (area.height() - fieldHeight) / itemHeight));
        area.setHeight(fieldHeight);
        widget = combo;
        break;
      }
    }
    widget->setGeometry(area);
    if (row.flags & F_DISABLED) widget->setEnabled(false);
    if (widget->focusPolicy() != Qt::NoFocus) {
      if (row.flags & F_TABSTOP) {
        if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
        previousTabStop = widget;
      } else {
        widget->setFocusPolicy(Qt::ClickFocus);
      }
    }
    controls.push_back(widget);
  }
  // Group boxes are frames drawn behind the controls they surround; the first stays lowest.
  for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
    if (qobject_cast<QGroupBox*>(*it)) (*it)->lower();
  }
  return controls;
}

// Applies the common look of both dialogs and returns its dialog units.
DialogUnits PrepareDialog(QDialog& dialog, const DialogTemplateInfo& form) {
  dialog.setWindowFlags(kDialogFlags);
  dialog.setFont(DialogFont());
  const DialogUnits units = DialogUnits::ForFont(dialog.font());
  dialog.setWindowTitle(FromUtf8(form.caption));
  dialog.setFixedSize(units.X(form.width), units.Y(form.height));
  return units;
}

// The range and position the program gave a progress bar, kept beside it: the range may be
// empty, and the position always lies inside the range.
constexpr char kLowerProperty[] = "tolvarinLower";
constexpr char kUpperProperty[] = "tolvarinUpper";
constexpr char kPosProperty[] = "tolvarinPos";

void ShowProgress(QProgressBar& bar) {
  const int lower = bar.property(kLowerProperty).toInt();
  const int upper = bar.property(kUpperProperty).toInt();
  const int pos = bar.property(kPosProperty).toInt();
  if (upper > lower) {
    bar.setRange(lower, upper);
    bar.setValue(std::clamp(pos, lower, upper));
  } else {
    // An empty range shows an empty bar; Qt would draw its busy animation for 0..0.
    bar.setRange(0, 1);
    bar.setValue(0);
  }
}

// Runs a list change of a combo box the way the window system does: items only, the edit
// field's text and the selection stay as they were (a deleted selected item leaves none).
template <class Change>
void ChangeComboList(QComboBox& combo, int deletedIndex, Change&& change) {
  const QString text = combo.currentText();
  int selection = combo.currentIndex();
  change();
  if (deletedIndex >= 0) {
    if (deletedIndex == selection) selection = -1;
    else if (deletedIndex < selection) --selection;
  }
  if (combo.currentIndex() != selection) combo.setCurrentIndex(selection);
  if (combo.isEditable() && combo.currentText() != text) combo.setEditText(text);
}

}  // namespace

// ---- Dialog units, font, filter ------------------------------------------------------------------

DialogUnits DialogUnits::ForFont(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return DialogUnits{(letters + 26) / 52, metrics.height()};
}

int DialogUnits::X(int du) const { return MulDiv(du, baseX, 4); }
int DialogUnits::Y(int du) const { return MulDiv(du, baseY, 8); }

QFont DialogFont() {
  // The template's 8 points: at 9 points DejaVu Sans, a common desktop default, rounds its
  // average letter width down to the same dialog unit and clips several captions.
  QFont font = QApplication::font("QDialog");
  font.setPointSizeF(8.0);
  return font;
}

std::wstring ToQtFileFilter(const std::wstring& filter) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (std::size_t bar; (bar = filter.find(L'|', start)) != std::wstring::npos; start = bar + 1) {
    parts.push_back(filter.substr(start, bar - start));
  }
  parts.push_back(filter.substr(start));

  std::wstring result;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::wstring& description = parts[i];
    std::wstring patterns = parts[i + 1];
    if (description.empty() || patterns.empty()) break;  // "||" ends the list
    std::replace(patterns.begin(), patterns.end(), L';', L' ');
    // Qt reads the patterns from the parentheses at the end of the entry.
    const std::wstring shown = L"(" + patterns + L")";
    std::wstring entry = description;
    if (!description.ends_with(shown)) entry += L" " + shown;
    if (!result.empty()) result += L";;";
    result += entry;
  }
  return result;
}

// ---- QtWindow -----------------------------------------------------------------------------------

QtWindow::QtWindow() : m_context(std::make_unique<QObject>()) { RegisterTolvarinResources(); }

QtWindow::~QtWindow() {
  StopTimers();
  m_byId.clear();
  m_controls.clear();
  m_dialog.reset();
  m_context.reset();
}

template <class Work>
auto QtWindow::OnUiThread(Work&& work) -> decltype(work()) {
  using Result = decltype(work());
  if (QThread::currentThread() == m_context->thread()) return work();
  // The calling thread waits while the user-interface thread does the work, so the window has
  // changed before the caller's next step. The user-interface thread never waits for a worker.
  if constexpr (std::is_void_v<Result>) {
    QMetaObject::invokeMethod(m_context.get(), std::forward<Work>(work), Qt::BlockingQueuedConnection);
  } else {
    Result result{};
    QMetaObject::invokeMethod(m_context.get(), std::forward<Work>(work), Qt::BlockingQueuedConnection,
                              &result);
    return result;
  }
}

template <class Control>
Control* QtWindow::Find(int id) const {
  const auto found = m_byId.find(id);
  return found == m_byId.end() ? nullptr : qobject_cast<Control*>(found->second);
}

template <class Control, class Change>
void QtWindow::ChangeControl(int id, Change&& change) {
  const bool direct = QThread::currentThread() == m_context->thread();
  OnUiThread([&] {
    Control* control = Find<Control>(id);
    if (!control) return;
    change(*control);
    // A handler may hold the event loop for seconds (a device search); the user sees every
    // step all the same.
    if (direct) control->repaint();
  });
}

void QtWindow::BuildMainDialog() {
  auto dialog = std::make_unique<MainDialog>();
  m_units = PrepareDialog(*dialog, FindDialog(IDD_MERIDOXDOWNLOAD_DIALOG));
  m_controls = BuildControls(*dialog, std::span<const ControlTemplate>(kMainDialogControls), m_units,
                             [this](int id, int notification) { Notify(id, notification); });
  m_byId.clear();
  const auto rows = std::span<const ControlTemplate>(kMainDialogControls);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id != IDC_STATIC_TEXT) m_byId[rows[i].id] = m_controls[i];
  }
  // The save-mode box's items are part of the template.
  if (auto* saveMode = Find<QComboBox>(IDC_SAVEMODE)) {
    for (const char* mode : kSaveModeItems) saveMode->addItem(FromUtf8(mode));
    saveMode->setCurrentIndex(-1);
  }

  dialog->onClose = [this] {
    if (m_handler) m_handler->OnSysCommand(SysCommandClose);
  };
  dialog->onCancel = [this] {
    if (m_handler) m_handler->OnCancel();
  };
  dialog->onOk = [this] {
    if (m_handler) m_handler->OnOK();
  };
  dialog->onHelp = [this] { RequestAbout(); };
  dialog->onContextMenu = [this](const QPoint& where) { ShowContextMenu(where); };
  m_dialog = std::move(dialog);
}

void QtWindow::Notify(int id, int notification) {
  if (m_handler) m_handler->OnCommand(id, notification);
}

void QtWindow::ShowContextMenu(const QPoint& where) {
  if (m_aboutCommand == 0 || !m_dialog) return;
  QMenu menu(m_dialog.get());
  const QAction* about = menu.addAction(QString::fromStdWString(m_aboutText));
  if (menu.exec(where) == about) RequestAbout();
}

void QtWindow::RequestAbout() {
  if (m_aboutCommand != 0 && m_handler) m_handler->OnSysCommand(m_aboutCommand);
}

void QtWindow::StopTimers() {
  for (auto& [id, timer] : m_timers) timer->stop();
}

int QtWindow::RunModal(IDialogHandler& handler) {
  BuildMainDialog();
  m_handler = &handler;
  m_ended = false;
  m_result = 0;
  const bool focusFirstControl = handler.OnInitDialog();
  if (!m_ended) {  // the handler may end the dialog while it initialises
    if (focusFirstControl) {
      const auto first = std::find_if(m_controls.begin(), m_controls.end(), [](QWidget* control) {
        return (control->focusPolicy() & Qt::TabFocus) && control->isEnabled();
      });
      if (first != m_controls.end()) (*first)->setFocus(Qt::TabFocusReason);
    }
    m_dialog->show();
    // A plain event loop rather than QDialog::exec: the dialog is the program's only main
    // window, and message boxes without an owner must stay usable beside it.
    QEventLoop loop;
    m_loop = &loop;
    loop.exec(QEventLoop::DialogExec);
    m_loop = nullptr;
  }
  StopTimers();
  m_handler = nullptr;
  ++m_session;
  m_byId.clear();
  m_controls.clear();
  m_dialog.reset();
  return m_result;
}

void QtWindow::EndDialog(int result) {
  OnUiThread([this, result] {
    m_result = result;
    m_ended = true;
    StopTimers();  // timers end with the window
    if (m_dialog) m_dialog->hide();
    if (m_loop) m_loop->exit(result);
  });
}

void QtWindow::ShowAboutBox() {
  OnUiThread([this] {
    QDialog about(m_dialog.get());
    const DialogUnits units = PrepareDialog(about, FindDialog(IDD_ABOUTBOX));
    BuildControls(about, std::span<const ControlTemplate>(kAboutDialogControls), units, [&about](int id, int notification) {
      if (id == IDOK_BUTTON && notification == NotifyClicked) about.accept();
    });
    about.setWindowModality(Qt::WindowModal);
    about.exec();
  });
}

bool QtWindow::AppendAboutMenuItem(unsigned commandId, const std::wstring& text) {
  // Linux window managers own the system menu: the item lives in the dialog's context menu and
  // on F1 instead.
  OnUiThread([&] {
    m_aboutCommand = commandId;
    m_aboutText = text;
  });
  return true;
}

void QtWindow::SetIcons() {
  OnUiThread([this] {
    if (m_dialog) m_dialog->setWindowIcon(QIcon(kIconPath));
  });
}

std::wstring QtWindow::LoadString(int id) {
  for (const StringResource& entry : kStrings) {
    if (entry.id == id) return FromUtf8(entry.text).toStdWString();
  }
  return {};
}

void QtWindow::DefaultSysCommand(unsigned command) {
  // For a dialog the window system turns the close command into Cancel.
  if ((command & 0xFFF0) != SysCommandClose) return;
  OnUiThread([this] {
    if (m_handler) m_handler->OnCancel();
  });
}

void QtWindow::EnableControl(int id, bool enable) {
  ChangeControl<QWidget>(id, [enable](QWidget& control) { control.setEnabled(enable); });
}

bool QtWindow::IsControlEnabled(int id) {
  return OnUiThread([&] {
    const QWidget* control = Find<QWidget>(id);
    return control && control->isEnabledTo(m_dialog.get());
  });
}

void QtWindow::SetReadOnly(int id, bool readOnly) {
  ChangeControl<QWidget>(id, [readOnly](QWidget& control) {
    if (auto* edit = qobject_cast<QLineEdit*>(&control)) {
      edit->setReadOnly(readOnly);
    } else if (auto* combo = qobject_cast<QComboBox*>(&control); combo && combo->lineEdit()) {
      combo->lineEdit()->setReadOnly(readOnly);
    }
  });
}

std::wstring QtWindow::GetText(int id) {
  return OnUiThread([&]() -> std::wstring {
    const QWidget* control = Find<QWidget>(id);
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text().toStdWString();
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text().toStdWString();
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text().toStdWString();
    if (auto* combo = qobject_cast<const QComboBox*>(control)) return combo->currentText().toStdWString();
    return {};
  });
}

void QtWindow::SetText(int id, const std::wstring& text) {
  const QString value = QString::fromStdWString(text);
  ChangeControl<QWidget>(id, [&value](QWidget& control) {
    if (auto* label = qobject_cast<QLabel*>(&control)) {
      label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(&control)) {
      button->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(&control)) {
      edit->setText(value);
      edit->setCursorPosition(0);  // the start of a long path stays in view
    } else if (auto* combo = qobject_cast<QComboBox*>(&control); combo && combo->isEditable()) {
      combo->setEditText(value);
    }
  });
}

int QtWindow::GetCheck(int id) {
  return OnUiThread([&] {
    const QCheckBox* box = Find<QCheckBox>(id);
    return box && box->isChecked() ? 1 : 0;
  });
}

void QtWindow::SetCheck(int id, int state) {
  ChangeControl<QCheckBox>(id, [state](QCheckBox& box) { box.setChecked(state != 0); });
}

int QtWindow::ComboCount(int id) {
  return OnUiThread([&] {
    const QComboBox* combo = Find<QComboBox>(id);
    return combo ? combo->count() : 0;
  });
}

void QtWindow::ComboDeleteItem(int id, int index) {
  ChangeControl<QComboBox>(id, [index](QComboBox& combo) {
    if (index < 0 || index >= combo.count()) return;
    ChangeComboList(combo, index, [&] { combo.removeItem(index); });
  });
}

void QtWindow::ComboAppendItem(int id, const std::wstring& text) {
  const QString item = QString::fromStdWString(text);
  ChangeControl<QComboBox>(id, [&item](QComboBox& combo) {
    ChangeComboList(combo, -1, [&] { combo.addItem(item); });
  });
}

int QtWindow::ComboGetSel(int id) {
  return OnUiThread([&] {
    const QComboBox* combo = Find<QComboBox>(id);
    return combo ? combo->currentIndex() : -1;
  });
}

void QtWindow::ComboSetSel(int id, int index) {
  ChangeControl<QComboBox>(id, [index](QComboBox& combo) {
    combo.setCurrentIndex(index >= 0 && index < combo.count() ? index : -1);
  });
}

void QtWindow::SetProgressRange(int id, int lower, int upper) {
  ChangeControl<QProgressBar>(id, [lower, upper](QProgressBar& bar) {
    bar.setProperty(kLowerProperty, lower);
    bar.setProperty(kUpperProperty, upper);
    bar.setProperty(kPosProperty, std::clamp(bar.property(kPosProperty).toInt(), lower, std::max(lower, upper)));
    ShowProgress(bar);
  });
}

void QtWindow::SetProgressPos(int id, int pos) {
  ChangeControl<QProgressBar>(id, [pos](QProgressBar& bar) {
    if (!bar.property(kUpperProperty).isValid()) {  // the window system's default range
      bar.setProperty(kLowerProperty, 0);
      bar.setProperty(kUpperProperty, 100);
    }
    const int lower = bar.property(kLowerProperty).toInt();
    const int upper = bar.property(kUpperProperty).toInt();
    bar.setProperty(kPosProperty, std::clamp(pos, lower, std::max(lower, upper)));
    ShowProgress(bar);
  });
}

int QtWindow::MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style,
                         bool ownedByMainWindow) {
  return OnUiThread([&]() -> int {
    if (m_messageBoxAnswer) return m_messageBoxAnswer(text, caption, style, ownedByMainWindow);

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (style & 0xF0) {
      case MsgIconError: icon = QMessageBox::Critical; break;
      case MsgIconQuestion: icon = QMessageBox::Question; break;
      case MsgIconWarning: icon = QMessageBox::Warning; break;
      case MsgIconInformation: icon = QMessageBox::Information; break;
      default: break;
    }
    const bool yesNo = (style & 0x0F) == MsgYesNo;
    QWidget* owner = ownedByMainWindow ? m_dialog.get() : nullptr;
    QMessageBox box(icon, QString::fromStdWString(caption), QString::fromStdWString(text),
                    QMessageBox::NoButton, owner);
    box.setTextFormat(Qt::PlainText);
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    if (yesNo) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      yes = box.button(QMessageBox::Yes);
      no = box.button(QMessageBox::No);
      yes->setText(FromUtf8(kYesText));
      no->setText(FromUtf8(kNoText));
      box.setDefaultButton(QMessageBox::Yes);
    } else {
      box.setStandardButtons(QMessageBox::Ok);
    }

    if (owner) {
      box.setWindowModality(Qt::WindowModal);
      box.exec();
    } else {
      // A box without an owner holds only its caller; the main window keeps working.
      box.setWindowModality(Qt::NonModal);
      QEventLoop wait;
      QObject::connect(&box, &QDialog::finished, &wait, &QEventLoop::quit);
      box.show();
      if (style & MsgSetForeground) {
        box.raise();
        box.activateWindow();
      }
      wait.exec(QEventLoop::DialogExec);
    }
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == yes) return ResultYes;
    if (yesNo) return ResultNo;  // No, or the box closed otherwise
    return ResultOk;
  });
}

bool QtWindow::SaveFileDialog(const std::wstring& filter, std::wstring& path) {
  const std::optional<std::wstring> chosen = OnUiThread([&]() -> std::optional<std::wstring> {
    const std::wstring qtFilter = ToQtFileFilter(filter);
    if (m_saveDialogAnswer) return m_saveDialogAnswer(qtFilter);
    QFileDialog dialog(m_dialog.get(), QString(), QString(), QString::fromStdWString(qtFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the download asks, if need be
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst()).toStdWString();
  });
  // A path longer than the window system's buffer fails the dialog, as on Windows.
  if (!chosen || chosen->empty() || chosen->size() > kMaxPath) return false;
  path = *chosen;
  return true;
}

void QtWindow::SetTimer(int timerId, unsigned milliseconds) {
  OnUiThread([this, timerId, milliseconds] {
    QTimer*& timer = m_timers[timerId];
    if (!timer) {
      timer = new QTimer(m_context.get());
      QObject::connect(timer, &QTimer::timeout, m_context.get(), [this, timerId] {
        if (m_handler) m_handler->OnTimer(timerId);
      });
    }
    timer->start(static_cast<int>(std::min<unsigned>(milliseconds, INT_MAX)));
  });
}

void QtWindow::KillTimer(int timerId) {
  OnUiThread([this, timerId] {
    if (const auto found = m_timers.find(timerId); found != m_timers.end()) found->second->stop();
  });
}

void QtWindow::Post(std::function<void()> work) {
  // Work that arrives after its dialog has ended is dropped, as messages to a destroyed window
  // are: it would find the dialog object gone.
  const unsigned session = m_session.load();
  QMetaObject::invokeMethod(
      m_context.get(),
      [this, session, work = std::move(work)] {
        if (session == m_session.load()) work();
      },
      Qt::QueuedConnection);
}

QDialog* QtWindow::Dialog() const { return m_dialog.get(); }

QWidget* QtWindow::Widget(int id) const { return Find<QWidget>(id); }

}  // namespace tolvarin
