// The dialog templates as data, expanded from the res/*.def tables that the Win32 resource
// script also includes: one source for ids, kinds, captions, styles and geometry.
// Used by the Qt window and by the tests' fake window.
#pragma once

#include "Version.h"  // the version in the captions of the tables
#include "res/resource.h"

namespace tolvarin {

enum ControlKind {
  KIND_PROGRESS,
  KIND_STATIC,
  KIND_COMBO,      // editable field with a drop-down list
  KIND_DROPLIST,   // drop-down list without edit field
  KIND_BUTTON,
  KIND_DEFBUTTON,
  KIND_GROUPBOX,
  KIND_BITMAP,     // the logo, bitmap 132
  KIND_CHECKBOX,   // automatic check box
  KIND_EDIT,
};

enum ControlFlag : unsigned {
  F_BORDER = 1u << 0,
  F_SUNKEN = 1u << 1,
  F_GROUP = 1u << 2,
  F_TABSTOP = 1u << 3,
  F_DISABLED = 1u << 4,
  F_SORT = 1u << 5,
  F_VSCROLL = 1u << 6,
  F_AUTOHSCROLL = 1u << 7,
  F_MULTILINE = 1u << 8,
  F_NOPREFIX = 1u << 9,
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* caption;  // UTF-8
  int x, y, width, height;  // dialog units
  unsigned flags;
};

struct DialogTemplateInfo {
  int id;
  const char* caption;  // UTF-8
  int width, height;    // dialog units
};

#define TOLVARIN_CONTROL(id, kind, caption, x, y, w, h, flags) {id, kind, caption, x, y, w, h, flags},
inline constexpr ControlTemplate kMainDialogControls[] = {
#include "res/main_dialog.def"
};
inline constexpr ControlTemplate kAboutDialogControls[] = {
#include "res/about_dialog.def"
};
#undef TOLVARIN_CONTROL

#define TOLVARIN_DIALOG(id, caption, w, h) {id, caption, w, h},
inline constexpr DialogTemplateInfo kDialogs[] = {
#include "res/dialogs.def"
};
#undef TOLVARIN_DIALOG

struct StringResource {
  int id;
  const char* text;  // UTF-8
};
#define TOLVARIN_STRING(id, text) {id, text},
inline constexpr StringResource kStrings[] = {
#include "res/strings.def"
};
#undef TOLVARIN_STRING

#define TOLVARIN_SAVE_MODE(text) text,
inline constexpr const char* kSaveModeItems[] = {
#include "res/save_modes.def"
};
#undef TOLVARIN_SAVE_MODE

}  // namespace tolvarin
