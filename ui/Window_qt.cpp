// The window layer on Qt 6 Widgets. Every control is created from the dialog tables in res/, so
// ids, kinds, captions, styles and geometry have the same source as the Win32 resource script.
#include "ui/Window_qt.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <type_traits>

#include "res/resource.h"

// The icon and the logo are compiled into the library (ui/tolvarin.qrc); a static library needs
// its resources registered explicitly, from the global namespace.
static void RegisterTolvarinResources() { Q_INIT_RESOURCE(tolvarin); }

namespace tolvarin {
namespace {

constexpr char kIconPath[] = ":/tolvarin/Tolvarin.ico";

// The program speaks German, and so do the buttons of its message boxes.
constexpr char kYesText[] = "&Ja";
constexpr char kNoText[] = "&Nein";

// Longest path the save dialog hands back: a 260-unit buffer with its NUL.
constexpr std::size_t kMaxPath = 259;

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

}  // namespace

// ---- File filter ------------------------------------------------------------------------------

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
    for (const char* mode : kSaveModeItems) saveMode->addItem(QString::fromUtf8(mode));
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
  QAction* about = menu.addAction(QString::fromStdWString(m_aboutText));
  // The menu names the key that opens the box without it.
  about->setShortcut(QKeySequence(Qt::Key_F1));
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

void QtWindow::ShowAboutBox(const std::wstring& note) {
  OnUiThread([this, &note] {
    QDialog about(m_dialog.get());
    const DialogUnits units = PrepareDialog(about, FindDialog(IDD_ABOUTBOX));
    const std::vector<QWidget*> controls =
        BuildControls(about, std::span<const ControlTemplate>(kAboutDialogControls), units, [&about](int id, int notification) {
          if (id == IDOK_BUTTON && notification == NotifyClicked) about.accept();
        });
    for (std::size_t i = 0; i < controls.size(); ++i) {
      if (kAboutDialogControls[i].id != IDC_ABOUT_TRACE) continue;
      if (auto* label = qobject_cast<QLabel*>(controls[i])) {
        label->setText(QString::fromStdWString(note));
        label->setWordWrap(true);
      }
    }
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
    if (entry.id == id) return QString::fromUtf8(entry.text).toStdWString();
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
      yes->setText(QString::fromUtf8(kYesText));
      no->setText(QString::fromUtf8(kNoText));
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
