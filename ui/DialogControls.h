// The controls of dialog 102 as state in memory: what a window without a screen keeps for the
// dialog (the console window) and what the tests' fake window records. Not thread-safe: the
// window that holds it guards it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tolvarin {

struct ControlState {
  bool enabled = true;
  bool readOnly = false;
  std::wstring text;
  int check = 0;
  std::vector<std::wstring> items;
  int selection = -1;
  int rangeLower = 0;
  int rangeUpper = 100;
  int position = 0;
};

class DialogControls {
 public:
  DialogControls();  // as dialog 102 creates them: captions, enabling and the save-mode items

  // The control with this id (made empty when the template has none).
  ControlState& operator[](int id) { return m_controls[id]; }

  // Removes item index of a list; an index outside the list changes nothing.
  void DeleteItem(int id, int index);
  // Selects item index (-1 or outside the list: no selection). A combo box with an edit field
  // shows the selected item's text there.
  void Select(int id, int index);

 private:
  std::map<int, ControlState> m_controls;
};

// String resource id of res/strings.def; empty when there is none.
std::wstring LoadStringResource(int id);

}  // namespace tolvarin
