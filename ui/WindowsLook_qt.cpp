#include "ui/WindowsLook_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <qdrawutil.h>

#include <algorithm>

#include "ui/Window.h"

namespace tolvarin {
namespace {

// Caption bar, system menu and close button; no minimise or maximise box.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

constexpr char kLogoPath[] = ":/tolvarin/logo.bmp";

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

// ---- Controls ---------------------------------------------------------------------------------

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

// An edit field that, like a Windows one, shows the dialog's face colour behind its text while it
// is read-only: a locked file name looks locked, as the disabled controls beside it do.
class Edit final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void initStyleOption(QStyleOptionFrame* option) const override {
    QLineEdit::initStyleOption(option);
    if (!isReadOnly()) return;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      option->palette.setBrush(group, QPalette::Base, option->palette.brush(group, QPalette::Window));
    }
  }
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

// ---- One builder per kind of control ----------------------------------------------------------

// What a control tells the handler when the user acts on it.
auto Notifier(const NotifyFn& notify, int id, int notification) {
  return [notify, id, notification] { notify(id, notification); };
}

QWidget* BuildProgressBar(QDialog& dialog) {
  auto* bar = new QProgressBar(&dialog);
  bar->setTextVisible(false);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}

QWidget* BuildLabel(QDialog& dialog, const ControlTemplate& row) {
  auto* label = new QLabel(QString::fromUtf8(row.caption), &dialog);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (row.flags & F_SUNKEN) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
  }
  return label;
}

// A picture control takes the size of its bitmap.
QWidget* BuildBitmap(QDialog& dialog, QRect& area) {
  auto* label = new QLabel(&dialog);
  const QPixmap logo(kLogoPath);
  label->setPixmap(logo);
  if (!logo.isNull()) area.setSize(logo.size());
  return label;
}

QWidget* BuildGroupBox(QDialog& dialog, const ControlTemplate& row) {
  return new GroupBox(QString::fromUtf8(row.caption), &dialog);
}

QWidget* BuildButton(QDialog& dialog, const ControlTemplate& row, const NotifyFn& notify) {
  auto* button = new QPushButton(QString::fromUtf8(row.caption), &dialog);
  button->setAutoDefault(true);
  button->setDefault(row.kind == KIND_DEFBUTTON);
  QObject::connect(button, &QAbstractButton::clicked, button, Notifier(notify, row.id, NotifyClicked));
  return button;
}

QWidget* BuildCheckBox(QDialog& dialog, const ControlTemplate& row, const NotifyFn& notify) {
  auto* box = new CheckBox(QString::fromUtf8(row.caption), (row.flags & F_MULTILINE) != 0, &dialog);
  QObject::connect(box, &QAbstractButton::clicked, box, Notifier(notify, row.id, NotifyClicked));
  return box;
}

QWidget* BuildEdit(QDialog& dialog, const ControlTemplate& row, const NotifyFn& notify) {
  auto* edit = new Edit(QString::fromUtf8(row.caption), &dialog);
  edit->setFrame((row.flags & F_BORDER) != 0);
  QObject::connect(edit, &QLineEdit::textEdited, edit, Notifier(notify, row.id, NotifyEditChanged));
  return edit;
}

// The template's height is the dropped height: the selection field plus the list. The control
// keeps the field's height, and the list shows as many items as fit into the rest.
QWidget* BuildComboBox(QDialog& dialog, const ControlTemplate& row, QRect& area, const NotifyFn& notify) {
  const int id = row.id;
  QComboBox* combo = nullptr;
  if (row.kind == KIND_COMBO) {
    auto* editable = new NotifyingComboBox(&dialog);
    editable->notify = [notify, id](int notification) { notify(id, notification); };
    editable->setEditable(true);
    // The list only offers choices: typed text is neither completed nor added to it.
    editable->setInsertPolicy(QComboBox::NoInsert);
    editable->setCompleter(nullptr);
    QObject::connect(editable->lineEdit(), &QLineEdit::textEdited, editable, Notifier(notify, id, NotifyEditChange));
    combo = editable;
  } else {
    combo = new QComboBox(&dialog);
  }
  // Only the user's choice notifies, not a selection set by the program.
  QObject::connect(combo, &QComboBox::activated, combo, Notifier(notify, id, NotifySelChange));
  const int fieldHeight = combo->sizeHint().height();
  const int itemHeight = std::max(1, combo->fontMetrics().height());
  combo->setMaxVisibleItems(std::max(1, (area.height() - fieldHeight) / itemHeight));
  area.setHeight(fieldHeight);
  return combo;
}

// The control of one template row; area is its rectangle, which the bitmap and the combo boxes
// fit to what they show.
QWidget* BuildControl(QDialog& dialog, const ControlTemplate& row, QRect& area, const NotifyFn& notify) {
  switch (row.kind) {
    case KIND_PROGRESS: return BuildProgressBar(dialog);
    case KIND_STATIC: return BuildLabel(dialog, row);
    case KIND_BITMAP: return BuildBitmap(dialog, area);
    case KIND_GROUPBOX: return BuildGroupBox(dialog, row);
    case KIND_BUTTON:
    case KIND_DEFBUTTON: return BuildButton(dialog, row, notify);
    case KIND_CHECKBOX: return BuildCheckBox(dialog, row, notify);
    case KIND_EDIT: return BuildEdit(dialog, row, notify);
    case KIND_COMBO:
    case KIND_DROPLIST: return BuildComboBox(dialog, row, area, notify);
  }
  return nullptr;
}

}  // namespace

// ---- Dialog units, font -----------------------------------------------------------------------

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

// ---- The main dialog ------------------------------------------------------------------------------

void MainDialog::closeEvent(QCloseEvent* event) {
  event->ignore();  // the handler ends the dialog itself
  if (isVisible()) onClose();
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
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

void MainDialog::contextMenuEvent(QContextMenuEvent* event) { onContextMenu(event->globalPos()); }

// ---- Dialogs from the templates ---------------------------------------------------------------

const DialogTemplateInfo& FindDialog(int id) {
  const auto* found = std::find_if(std::begin(kDialogs), std::end(kDialogs),
                                   [id](const DialogTemplateInfo& dialog) { return dialog.id == id; });
  return found != std::end(kDialogs) ? *found : kDialogs[0];
}

DialogUnits PrepareDialog(QDialog& dialog, const DialogTemplateInfo& form) {
  dialog.setWindowFlags(kDialogFlags);
  dialog.setFont(DialogFont());
  const DialogUnits units = DialogUnits::ForFont(dialog.font());
  dialog.setWindowTitle(QString::fromUtf8(form.caption));
  dialog.setFixedSize(units.X(form.width), units.Y(form.height));
  return units;
}

std::vector<QWidget*> BuildControls(QDialog& dialog, std::span<const ControlTemplate> rows,
                                    const DialogUnits& units, const NotifyFn& notify) {
  std::vector<QWidget*> controls;
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& row : rows) {
    QRect area = MapRect(units, row.x, row.y, row.width, row.height);
    QWidget* widget = BuildControl(dialog, row, area, notify);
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

}  // namespace tolvarin
