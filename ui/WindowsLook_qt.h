// The dialogs of the templates in Qt, looking and behaving as the Win32 dialog manager shows them:
// geometry in dialog units of the dialog font, and widgets that take keys, clicks and focus,
// draw their frames and change their lists the way Win32 controls do.
#pragma once

#include <QComboBox>
#include <QDialog>

#include <functional>
#include <span>
#include <vector>

#include "ui/DialogTemplate.h"

class QCloseEvent;
class QContextMenuEvent;
class QFont;
class QKeyEvent;
class QPoint;
class QWidget;

namespace tolvarin {

// Dialog units of a font: x px = du × baseX / 4, y px = du × baseY / 8, rounded like MulDiv.
struct DialogUnits {
  int baseX = 0;  // average width of "A".."Z" "a".."z", rounded
  int baseY = 0;  // font height
  static DialogUnits ForFont(const QFont& font);
  int X(int du) const;
  int Y(int du) const;
};

// The dialog font: the template's "MS Shell Dlg" 8 pt stands for the desktop's sans-serif font
// at 8 pt.
QFont DialogFont();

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
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// The dialog of this id in the templates (dialog 102 when there is none).
const DialogTemplateInfo& FindDialog(int id);

// Applies the common look of both dialogs and returns its dialog units.
DialogUnits PrepareDialog(QDialog& dialog, const DialogTemplateInfo& form);

using NotifyFn = std::function<void(int id, int notification)>;

// Creates the controls of a table on dialog, in template order, which is also the tab order.
// The user's actions on them reach notify with the control's id and a Win32 notification code.
std::vector<QWidget*> BuildControls(QDialog& dialog, std::span<const ControlTemplate> rows,
                                    const DialogUnits& units, const NotifyFn& notify);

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

}  // namespace tolvarin
