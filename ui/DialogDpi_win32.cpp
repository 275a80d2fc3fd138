#include "ui/DialogDpi_win32.h"

namespace tolvarin {
namespace {

// A function of user32 that older Windows versions lack; null where it is missing.
template <class Function>
Function User32Function(const char* name) {
  FARPROC function = ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name);
  // Through the generic function type: a direct cast between function types draws a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(function));
}

// Windows 10's calls, declared here: the program builds for Windows 7, whose headers lack them.
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);
using SetDialogDpiChangeBehaviorFunction = BOOL(WINAPI*)(HWND, DIALOG_DPI_CHANGE_BEHAVIORS, DIALOG_DPI_CHANGE_BEHAVIORS);

bool HasClass(HWND window, const wchar_t* name) {
  wchar_t actual[32] = {};
  ::GetClassNameW(window, actual, 32);
  return ::lstrcmpiW(actual, name) == 0;
}

bool IsPictureControl(HWND window) {
  auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  return HasClass(window, L"Static") && (style & SS_TYPEMASK) == SS_BITMAP;
}

// A copy of the bitmap at the given size, averaged (HALFTONE) rather than sampled.
HBITMAP ScaledBitmap(HBITMAP source, int width, int height) {
  BITMAP info{};
  if (!::GetObjectW(source, sizeof info, &info)) return nullptr;
  HDC screen = ::GetDC(nullptr);
  HDC from = ::CreateCompatibleDC(screen);
  HDC to = ::CreateCompatibleDC(screen);
  HBITMAP scaled = ::CreateCompatibleBitmap(screen, width, height);
  if (from && to && scaled) {
    HGDIOBJ oldFrom = ::SelectObject(from, source);
    HGDIOBJ oldTo = ::SelectObject(to, scaled);
    ::SetStretchBltMode(to, HALFTONE);
    ::SetBrushOrgEx(to, 0, 0, nullptr);
    ::StretchBlt(to, 0, 0, width, height, from, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    ::SelectObject(from, oldFrom);
    ::SelectObject(to, oldTo);
  }
  if (from) ::DeleteDC(from);
  if (to) ::DeleteDC(to);
  ::ReleaseDC(nullptr, screen);
  return scaled;
}

}  // namespace

UINT WindowDpi(HWND window) {
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (getDpiForWindow && window) {
    if (UINT dpi = getDpiForWindow(window)) return dpi;
  }
  HDC screen = ::GetDC(nullptr);
  int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

int SystemMetricForDpi(int index, UINT dpi) {
  static const auto forDpi = User32Function<GetSystemMetricsForDpiFunction>("GetSystemMetricsForDpi");
  if (forDpi) return forDpi(index, dpi);
  // Without it the program runs at the system's DPI, which the plain metrics follow.
  return ::GetSystemMetrics(index);
}

void DialogDpi::Attach(HWND dialog, std::span<const ControlTemplate> rows) {
  Detach();
  m_dialog = dialog;
  m_createdDpi = m_dpi = WindowDpi(dialog);
  // Windows 10 would otherwise rescale a per-monitor dialog itself, on top of what is done here.
  static const auto setBehavior =
      User32Function<SetDialogDpiChangeBehaviorFunction>("SetDialogDpiChangeBehavior");
  if (setBehavior) setBehavior(dialog, DDC_DISABLE_ALL, DDC_DISABLE_ALL);

  auto font = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
  m_hasFont = font && ::GetObjectW(font, sizeof m_createdFont, &m_createdFont) != 0;

  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (IsPictureControl(child)) {
      auto original = reinterpret_cast<HBITMAP>(::SendMessageW(child, STM_GETIMAGE, IMAGE_BITMAP, 0));
      if (original) m_logos.push_back({child, original, nullptr});
    }
  }
  ScaleLogos();

  // The layout after the logos: a picture control takes the size of its bitmap.
  std::size_t index = 0;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT), ++index) {
    RECT box;
    ::GetWindowRect(child, &box);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&box), 2);
    int height = box.bottom - box.top;
    // A combo box's window has its closed height; the height it is given is that of the open
    // box, which the template holds.
    if (HasClass(child, L"ComboBox") && index < rows.size()) {
      RECT open{0, 0, 0, rows[index].height};
      ::MapDialogRect(dialog, &open);
      height = open.bottom;
    }
    m_children.push_back({child, {box.left, box.top, box.right - box.left, height}});
  }
}

void DialogDpi::OnDpiChanged(UINT dpi, const RECT& suggested) {
  if (!m_dialog || dpi == 0) return;
  m_dpi = dpi;
  auto scale = [&](LONG value) { return ::MulDiv(value, static_cast<int>(m_dpi), static_cast<int>(m_createdDpi)); };

  ::SetWindowPos(m_dialog, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);

  HFONT font = nullptr;
  if (m_hasFont) {
    LOGFONTW scaled = m_createdFont;
    scaled.lfHeight = scale(scaled.lfHeight);
    font = ::CreateFontIndirectW(&scaled);
  }

  for (const Child& child : m_children) {
    // A picture control is only moved: it takes the size of its bitmap below.
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (IsPictureControl(child.window) ? SWP_NOSIZE : 0);
    ::SetWindowPos(child.window, nullptr, scale(child.place.left), scale(child.place.top),
                   scale(child.place.right), scale(child.place.bottom), flags);
  }

  if (font) {
    // A combo box sets its closed height from the font.
    for (const Child& child : m_children) ::SendMessageW(child.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (m_font) ::DeleteObject(m_font);
    m_font = font;
  }
  ScaleLogos();
  ::RedrawWindow(m_dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void DialogDpi::ScaleLogos() {
  for (Logo& logo : m_logos) {
    HBITMAP show = logo.original;
    HBITMAP scaled = nullptr;
    BITMAP info{};
    if (m_dpi != kDesignDpi && ::GetObjectW(logo.original, sizeof info, &info)) {
      scaled = ScaledBitmap(logo.original, ::MulDiv(info.bmWidth, static_cast<int>(m_dpi), kDesignDpi),
                            ::MulDiv(info.bmHeight, static_cast<int>(m_dpi), kDesignDpi));
      if (scaled) show = scaled;
    }
    ::SendMessageW(logo.control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(show));
    if (logo.scaled) ::DeleteObject(logo.scaled);
    logo.scaled = scaled;
  }
}

void DialogDpi::Detach() {
  for (Logo& logo : m_logos) {
    if (!logo.scaled) continue;
    if (::IsWindow(logo.control)) {
      ::SendMessageW(logo.control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logo.original));
    }
    ::DeleteObject(logo.scaled);
  }
  m_logos.clear();
  m_children.clear();
  // The controls that use the font made here are destroyed right after the dialog's WM_DESTROY
  // and draw nothing more.
  if (m_font) ::DeleteObject(m_font);
  m_font = nullptr;
  m_hasFont = false;
  m_dialog = nullptr;
}

}  // namespace tolvarin
