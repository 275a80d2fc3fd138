// A dialog at the DPI of its monitor.
//
// The dialog manager lays out a template at the DPI of the moment the dialog is created: the
// font and the dialog units scale with it. The rest is done here: the logo, a bitmap drawn for
// 96 DPI, is scaled to the dialog's DPI, and when the window moves to a monitor of another DPI
// (WM_DPICHANGED), the frame takes the rectangle the system suggests and the font and the place
// of every control follow.
#pragma once

#include <windows.h>

#include <span>
#include <vector>

#include "ui/DialogTemplate.h"

namespace tolvarin {

// The DPI the layout of 96-DPI sizes is made for: 100 %.
inline constexpr UINT kDesignDpi = 96;

// The DPI of a window: its monitor's where the system tells it per window (Windows 10),
// otherwise the system's, which is what the dialog manager lays out for there.
UINT WindowDpi(HWND window);

// A size from the system's metrics (GetSystemMetrics) at the given DPI.
int SystemMetricForDpi(int index, UINT dpi);

class DialogDpi {
 public:
  DialogDpi() = default;
  ~DialogDpi() { Detach(); }
  DialogDpi(const DialogDpi&) = delete;
  DialogDpi& operator=(const DialogDpi&) = delete;

  // At WM_INITDIALOG: scales the logo and records the layout the dialog manager made. rows is
  // the dialog's table, whose combo-box heights (of the open box) the window does not show.
  void Attach(HWND dialog, std::span<const ControlTemplate> rows);
  // At WM_DPICHANGED: the window takes the suggested rectangle; font, controls and logo the
  // new DPI. The layout is always scaled from the one made at creation, so moving back and
  // forth between monitors does not add up rounding.
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  // At WM_DESTROY: gives each picture control its own bitmap back and frees what was made here.
  void Detach();

  UINT Dpi() const { return m_dpi; }

 private:
  struct Child {
    HWND window;
    RECT place;  // left, top, width, height in the client area at the creation DPI
  };
  struct Logo {
    HWND control;
    HBITMAP original;  // the control's own bitmap, drawn for 96 DPI
    HBITMAP scaled;    // made here for the current DPI; null at 96 DPI
  };

  void ScaleLogos();

  HWND m_dialog = nullptr;
  UINT m_createdDpi = kDesignDpi;
  UINT m_dpi = kDesignDpi;
  LOGFONTW m_createdFont{};
  bool m_hasFont = false;
  HFONT m_font = nullptr;  // made here after a DPI change; the dialog manager's before
  std::vector<Child> m_children;
  std::vector<Logo> m_logos;
};

}  // namespace tolvarin
