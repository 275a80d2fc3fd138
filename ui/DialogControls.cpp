/*
 * Builds the in-memory state of dialog 102's controls from the template tables, skipping
 * IDC_STATIC_TEXT entries, and keeps list deletions and selections within the list's bounds;
 * LoadStringResource finds a string by id.
 */
#include "ui/DialogControls.h"

#include "common/Utf8.h"
#include "ui/DialogTemplate.h"

namespace tolvarin {

DialogControls::DialogControls() {
  for (const ControlTemplate& c : kMainDialogControls) {
    if (c.id == IDC_STATIC_TEXT) continue;
    ControlState state;
    state.enabled = (c.flags & F_DISABLED) == 0;
    state.text = Utf8ToWide(c.caption);
    m_controls[c.id] = state;
  }
  for (const char* item : kSaveModeItems) m_controls[IDC_SAVEMODE].items.push_back(Utf8ToWide(item));
}

void DialogControls::DeleteItem(int id, int index) {
  auto& items = m_controls[id].items;
  if (index >= 0 && index < static_cast<int>(items.size())) items.erase(items.begin() + index);
}

void DialogControls::Select(int id, int index) {
  ControlState& c = m_controls[id];
  c.selection = index >= 0 && index < static_cast<int>(c.items.size()) ? index : -1;
  for (const ControlTemplate& t : kMainDialogControls) {
    // Only an editable combo box copies the item into its text; a drop-down list keeps its text,
    // and a cleared selection leaves the text as it was.
    if (t.id == id && t.kind == KIND_COMBO && c.selection >= 0) c.text = c.items[static_cast<std::size_t>(c.selection)];
  }
}

std::wstring LoadStringResource(int id) {
  for (const StringResource& s : kStrings) {
    if (s.id == id) return Utf8ToWide(s.text);
  }
  return {};
}

}  // namespace tolvarin
