// Helpers for driving the Qt window under the offscreen platform as a user would: steps run
// inside the dialog's own event loop, modal boxes are acted on as they appear, and waits are for
// events, never for time.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QGroupBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/Window_qt.h"

namespace tolvarin::qttest {

// Runs handler's dialog on window and performs steps once it is shown and active. Whatever the
// steps leave open is ended, so a failed assertion never leaves a test waiting.
inline int RunWhileShown(QtWindow& window, IDialogHandler& handler, const std::function<void()>& steps) {
  QObject guard;  // drops the pending step if the dialog never reaches its loop
  QTimer::singleShot(0, &guard, [&] {
    QDialog* dialog = window.Dialog();
    if (dialog) {
      dialog->activateWindow();
      if (QTest::qWaitForWindowActive(dialog)) steps();
      else ADD_FAILURE() << "the dialog never became active";
    }
    if (window.Dialog() && window.Dialog()->isVisible()) window.EndDialog(0);
  });
  return window.RunModal(handler);
}

// Processes events until done() holds. Everything awaited here announces itself with an event
// (a posted call, a blocking call from a worker), so the loop never spins idle.
template <class Done>
void ProcessUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Acts on every window that is shown while it lives (message boxes, the About box, menus),
// from the event loop that shows it.
class WindowWatcher final : public QObject {
 public:
  explicit WindowWatcher(std::function<void(QWidget*)> act) : m_act(std::move(act)) {
    qApp->installEventFilter(this);
  }
  ~WindowWatcher() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(object);
      if (widget->isWindow()) QTimer::singleShot(0, widget, [this, widget] { m_act(widget); });
    }
    return false;
  }

 private:
  std::function<void(QWidget*)> m_act;
};

// The text a control shows: label, button, group box title or edit text.
inline std::wstring CaptionOf(const QWidget* widget) {
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text().toStdWString();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text().toStdWString();
  if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title().toStdWString();
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text().toStdWString();
  return {};
}

// A click where a user would click: through the window system, so that a window blocked by a
// modal box ignores it.
inline void UserClick(QWidget* control, QPoint at = {}) {
  if (at.isNull()) at = QPoint(6, control->height() / 2);
  QWidget* top = control->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, control->mapTo(top, at));
}

}  // namespace tolvarin::qttest
