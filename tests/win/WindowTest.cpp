// The Win32 window on dialog 102 from the program's resources: the templates against the tables
// they are generated from, the handler's messages, calls from another thread, the system menu,
// and the modal boxes (answered by a hook as soon as they are activated).
#include <windows.h>
#include <commctrl.h>
#undef LoadString
#undef MessageBox

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Version.h"
#include "res/resource.h"
#include "ui/DialogTemplate.h"
#include "ui/Window_win32.h"

namespace tolvarin {
namespace {

std::wstring FromUtf8(const char* text) {
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

std::wstring WindowText(HWND window) {
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  return text;
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  std::wstring lower = name;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  return lower;
}

std::vector<std::wstring> ComboItems(HWND combo) {
  std::vector<std::wstring> items;
  LRESULT count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    items.push_back(text);
  }
  return items;
}

BOOL CALLBACK KeepDialog(HWND window, LPARAM result) {
  if (ClassName(window) != L"#32770") return TRUE;
  *reinterpret_cast<HWND*>(result) = window;
  return FALSE;
}

// The dialog of the calling thread (the dialog manager's class "#32770").
HWND ThreadDialog() {
  HWND found = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), KeepDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The screen's DPI, which Wine gives every window: 96 unless the prefix sets another.
int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP info{};
  if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info)) return {0, 0};
  return {info.bmWidth, info.bmHeight};
}

// The logo as the resources hold it, drawn for 96 DPI.
SIZE LogoResourceSize() {
  auto logo = static_cast<HBITMAP>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, 0));
  SIZE size = BitmapSize(logo);
  if (logo) ::DeleteObject(logo);
  return size;
}

// The logo a picture control shows, scaled from 96 DPI to dpi.
void ExpectLogoAtDpi(HWND picture, int dpi) {
  SIZE natural = LogoResourceSize();
  SIZE shown = BitmapSize(reinterpret_cast<HBITMAP>(::SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0)));
  EXPECT_EQ(shown.cx, ::MulDiv(natural.cx, dpi, 96)) << "at " << dpi << " DPI";
  EXPECT_EQ(shown.cy, ::MulDiv(natural.cy, dpi, 96)) << "at " << dpi << " DPI";
  RECT box;
  ::GetWindowRect(picture, &box);
  EXPECT_EQ(box.right - box.left, shown.cx);
  EXPECT_EQ(box.bottom - box.top, shown.cy);
}

SIZE IconSize(HICON icon) {
  ICONINFO info{};
  if (!icon || !::GetIconInfo(icon, &info)) return {0, 0};
  SIZE size = BitmapSize(info.hbmColor ? info.hbmColor : info.hbmMask);
  if (!info.hbmColor) size.cy /= 2;  // a monochrome icon's mask holds both halves
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  if (info.hbmMask) ::DeleteObject(info.hbmMask);
  return size;
}

// A handler whose reactions each test scripts; every call is checked to arrive on the
// user-interface thread.
class ScriptedHandler final : public IDialogHandler {
 public:
  std::function<void()> onInit;
  std::function<void(int, int)> onCommand;
  std::function<void(unsigned)> onSysCommand;
  std::function<void(int)> onTimer;
  std::function<void()> onOK;
  std::function<void()> onCancel;
  DWORD uiThread = ::GetCurrentThreadId();
  int callsOffThread = 0;

  bool OnInitDialog() override {
    Check();
    if (onInit) onInit();
    return true;
  }
  void OnCommand(int id, int notification) override {
    Check();
    if (onCommand) onCommand(id, notification);
  }
  void OnSysCommand(unsigned command) override {
    Check();
    if (onSysCommand) onSysCommand(command);
  }
  void OnTimer(int id) override {
    Check();
    if (onTimer) onTimer(id);
  }
  void OnOK() override {
    Check();
    if (onOK) onOK();
  }
  void OnCancel() override {
    Check();
    if (onCancel) onCancel();
  }

 private:
  void Check() {
    if (::GetCurrentThreadId() != uiThread) ++callsOffThread;
  }
};

// ---- Answering modal boxes ------------------------------------------------------------------
// A CBT hook on each thread that may open a box sees the box when it is activated, records what
// it shows and posts the scripted command to it.

struct SeenBox {
  std::wstring caption;
  HWND owner = nullptr;
  DWORD thread = 0;
  std::vector<std::wstring> texts;                   // texts of its static controls
  bool showsBitmap = false;
};

class BoxAnswerer {
 public:
  // answer(box, thread) fills in the box (if it wants) and returns the command to post to it.
  explicit BoxAnswerer(std::function<WPARAM(HWND, DWORD)> answer) {
    std::lock_guard lock(s_mutex);
    s_answer = std::move(answer);
    s_seen.clear();
    s_answered.clear();
  }
  ~BoxAnswerer() {
    std::lock_guard lock(s_mutex);
    for (auto& [thread, hook] : s_hooks) ::UnhookWindowsHookEx(hook);
    s_hooks.clear();
    s_answer = nullptr;
  }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  // Hooks the calling thread; the main dialog (ignore) is never answered.
  static void HookThisThread(HWND ignore) {
    std::lock_guard lock(s_mutex);
    s_ignore = ignore;
    s_hooks[::GetCurrentThreadId()] =
        ::SetWindowsHookExW(WH_CBT, &BoxAnswerer::Hook, nullptr, ::GetCurrentThreadId());
  }
  static void UnhookThisThread() {
    std::lock_guard lock(s_mutex);
    auto it = s_hooks.find(::GetCurrentThreadId());
    if (it == s_hooks.end()) return;
    ::UnhookWindowsHookEx(it->second);
    s_hooks.erase(it);
  }
  static std::vector<SeenBox> Seen() {
    std::lock_guard lock(s_mutex);
    return s_seen;
  }

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) Activated(reinterpret_cast<HWND>(wParam));
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
  }

  static void Activated(HWND box) {
    std::function<WPARAM(HWND, DWORD)> answer;
    {
      std::lock_guard lock(s_mutex);
      if (box == s_ignore || ClassName(box) != L"#32770" || !s_answered.emplace(box, true).second) return;
      answer = s_answer;
    }
    SeenBox seen;
    seen.caption = WindowText(box);
    seen.owner = ::GetWindow(box, GW_OWNER);
    seen.thread = ::GetCurrentThreadId();
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      std::wstring kind = ClassName(child);
      if (kind == L"static") {
        seen.texts.push_back(WindowText(child));
        if (::SendMessageW(child, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0) seen.showsBitmap = true;
      }
    }
    WPARAM command = answer ? answer(box, seen.thread) : IDCANCEL;
    {
      std::lock_guard lock(s_mutex);
      s_seen.push_back(seen);
    }
    ::PostMessageW(box, WM_COMMAND, command, 0);
  }

  static inline std::mutex s_mutex;
  static inline std::map<DWORD, HHOOK> s_hooks;
  static inline std::map<HWND, bool> s_answered;
  static inline std::function<WPARAM(HWND, DWORD)> s_answer;
  static inline std::vector<SeenBox> s_seen;
  static inline HWND s_ignore = nullptr;
};

class Win32WindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<IWindow> window = CreateWin32Window();
  ScriptedHandler handler;
  HWND dialog = nullptr;

  // Runs dialog 102; body runs inside OnInitDialog with `dialog` set.
  int Run(std::function<void()> body) {
    handler.onInit = [this, body] {
      dialog = ThreadDialog();
      body();
    };
    return window->RunModal(handler);
  }
};

// ---- The templates ----------------------------------------------------------------------------

struct KindStyle {
  ControlKind kind;
  const wchar_t* className;
  DWORD typeMask;
  DWORD type;
};
const KindStyle kKindStyles[] = {
    {KIND_PROGRESS, L"msctls_progress32", 0, 0},
    {KIND_STATIC, L"static", SS_TYPEMASK, SS_LEFT},
    {KIND_BITMAP, L"static", SS_TYPEMASK, SS_BITMAP},
    {KIND_GROUPBOX, L"button", BS_TYPEMASK, BS_GROUPBOX},
    {KIND_BUTTON, L"button", BS_TYPEMASK, BS_PUSHBUTTON},
    {KIND_DEFBUTTON, L"button", BS_TYPEMASK, BS_DEFPUSHBUTTON},
    {KIND_CHECKBOX, L"button", BS_TYPEMASK, BS_AUTOCHECKBOX},
    {KIND_EDIT, L"edit", 0, 0},
    {KIND_COMBO, L"combobox", 3, CBS_DROPDOWN},
    {KIND_DROPLIST, L"combobox", 3, CBS_DROPDOWNLIST},
};

struct FlagStyle {
  unsigned flag;
  DWORD style;
};
const FlagStyle kFlagStyles[] = {
    {F_GROUP, WS_GROUP},         {F_TABSTOP, WS_TABSTOP},       {F_DISABLED, WS_DISABLED},
    {F_SUNKEN, SS_SUNKEN},       {F_SORT, CBS_SORT},            {F_VSCROLL, WS_VSCROLL},
    {F_MULTILINE, BS_MULTILINE}, {F_NOPREFIX, SS_NOPREFIX},     {F_AUTOHSCROLL, ES_AUTOHSCROLL},
};

// Compares a dialog's children, in creation (= tab) order, with a table row by row.
template <std::size_t N>
void ExpectControlsMatch(HWND box, const ControlTemplate (&table)[N]) {
  std::vector<HWND> children;
  for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  ASSERT_EQ(children.size(), N);
  for (std::size_t i = 0; i < N; ++i) {
    const ControlTemplate& row = table[i];
    HWND control = children[i];
    SCOPED_TRACE(testing::Message() << "row " << i << " id " << row.id);
    EXPECT_EQ(static_cast<int>(static_cast<short>(::GetDlgCtrlID(control))), row.id);

    const KindStyle* kind = nullptr;
    for (const KindStyle& k : kKindStyles) {
      if (k.kind == row.kind) kind = &k;
    }
    ASSERT_NE(kind, nullptr);
    auto style = static_cast<DWORD>(::GetWindowLongPtrW(control, GWL_STYLE));
    EXPECT_EQ(ClassName(control), kind->className);
    EXPECT_EQ(style & kind->typeMask, kind->type);
    EXPECT_TRUE(style & WS_VISIBLE);
    // Class styles share bits across classes, so a flag is checked only where the row sets it;
    // the window styles are checked both ways. A combo box hands its scroll bar to its list.
    const bool combo = row.kind == KIND_COMBO || row.kind == KIND_DROPLIST;
    for (const FlagStyle& f : kFlagStyles) {
      if ((row.flags & f.flag) && !(combo && f.flag == F_VSCROLL)) {
        EXPECT_EQ(style & f.style, f.style) << "flag " << f.flag;
      }
    }
    EXPECT_EQ((style & WS_TABSTOP) != 0, (row.flags & F_TABSTOP) != 0);
    EXPECT_EQ((style & WS_DISABLED) != 0, (row.flags & F_DISABLED) != 0);
    EXPECT_EQ((style & WS_GROUP) != 0, (row.flags & F_GROUP) != 0);

    if (row.kind == KIND_BITMAP) {
      EXPECT_NE(::SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << "the logo is shown";
      ExpectLogoAtDpi(control, ScreenDpi());
    } else if (row.kind != KIND_COMBO && row.kind != KIND_DROPLIST && row.kind != KIND_EDIT &&
               row.id != IDC_ABOUT_TRACE) {  // the About box's note is the program's text
      EXPECT_EQ(WindowText(control), FromUtf8(row.caption));
    }

    // Geometry in dialog units through the dialog's own font; the dialog manager converts
    // position and size each on its own. A picture control takes the size of its bitmap; a
    // combo box's window has its closed height.
    RECT expected{row.x, row.y, row.width, row.height};
    ::MapDialogRect(box, &expected);
    RECT actual;
    ::GetWindowRect(control, &actual);
    ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    if (row.kind != KIND_BITMAP) {
      EXPECT_EQ(actual.right - actual.left, expected.right);
    }
    if (row.kind != KIND_BITMAP && row.kind != KIND_COMBO && row.kind != KIND_DROPLIST) {
      EXPECT_EQ(actual.bottom - actual.top, expected.bottom);
    }
  }
}

void ExpectDialogMatches(HWND box, int id) {
  const DialogTemplateInfo* info = nullptr;
  for (const DialogTemplateInfo& d : kDialogs) {
    if (d.id == id) info = &d;
  }
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(WindowText(box), FromUtf8(info->caption));
  RECT expected{0, 0, info->width, info->height};
  ::MapDialogRect(box, &expected);
  RECT client;
  ::GetClientRect(box, &client);
  EXPECT_EQ(client.right, expected.right);
  EXPECT_EQ(client.bottom, expected.bottom);
  auto style = static_cast<DWORD>(::GetWindowLongPtrW(box, GWL_STYLE));
  EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU));
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
}

TEST_F(Win32WindowTest, MainDialogIsBuiltFromTheTables) {
  Run([&] {
    ExpectDialogMatches(dialog, IDD_MERIDOXDOWNLOAD_DIALOG);
    EXPECT_EQ(WindowText(dialog), L"Tolvarin " TOLVARIN_VERSION);
    EXPECT_TRUE(::GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    ExpectControlsMatch(dialog, kMainDialogControls);

    std::vector<std::wstring> modes;
    for (const char* item : kSaveModeItems) modes.push_back(FromUtf8(item));
    EXPECT_EQ(ComboItems(::GetDlgItem(dialog, IDC_SAVEMODE)), modes);
    EXPECT_TRUE(ComboItems(::GetDlgItem(dialog, IDC_COMPORT)).empty());
    window->EndDialog(5);
  });
  EXPECT_EQ(handler.callsOffThread, 0);
}

TEST_F(Win32WindowTest, StringsComeFromTheStringTable) {
  for (const StringResource& s : kStrings) EXPECT_EQ(window->LoadString(s.id), FromUtf8(s.text)) << s.id;
  EXPECT_EQ(window->LoadString(IDS_ABOUTBOX), L"&Info \u00fcber Tolvarin...");
  EXPECT_EQ(window->LoadString(9999), L"");
}

TEST_F(Win32WindowTest, AboutItemEndsTheSystemMenuAfterASeparator) {
  Run([&] {
    HMENU menu = ::GetSystemMenu(dialog, FALSE);
    ASSERT_NE(menu, nullptr);
    int before = ::GetMenuItemCount(menu);
    ASSERT_TRUE(window->AppendAboutMenuItem(IDM_ABOUTBOX, window->LoadString(IDS_ABOUTBOX)));
    int count = ::GetMenuItemCount(menu);
    ASSERT_EQ(count, before + 2);

    MENUITEMINFOW separator{};
    separator.cbSize = sizeof separator;
    separator.fMask = MIIM_FTYPE;
    ASSERT_TRUE(::GetMenuItemInfoW(menu, static_cast<UINT>(count - 2), TRUE, &separator));
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);

    wchar_t text[64] = {};
    MENUITEMINFOW about{};
    about.cbSize = sizeof about;
    about.fMask = MIIM_ID | MIIM_STRING;
    about.dwTypeData = text;
    about.cch = 64;
    ASSERT_TRUE(::GetMenuItemInfoW(menu, static_cast<UINT>(count - 1), TRUE, &about));
    EXPECT_EQ(about.wID, static_cast<UINT>(IDM_ABOUTBOX));
    EXPECT_EQ(std::wstring(text), L"&Info \u00fcber Tolvarin...");

    window->SetIcons();
    EXPECT_NE(::SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(::SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_NE(::SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0), 0);
    window->EndDialog(1);
  });
}

// ---- DPI ----------------------------------------------------------------------------------------

// What a DPI change touches, control by control.
struct Layout {
  RECT window;
  std::vector<HWND> controls;
  std::vector<RECT> children;  // left, top, width, height
  std::vector<LONG> fontHeights;
  SIZE smallIcon;
  SIZE bigIcon;
};

Layout LayoutOf(HWND dialog) {
  Layout layout;
  ::GetWindowRect(dialog, &layout.window);
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    layout.controls.push_back(child);
    RECT box;
    ::GetWindowRect(child, &box);
    POINT origin{box.left, box.top};
    ::ScreenToClient(dialog, &origin);
    layout.children.push_back({origin.x, origin.y, box.right - box.left, box.bottom - box.top});
    LOGFONTW font{};
    auto handle = reinterpret_cast<HFONT>(::SendMessageW(child, WM_GETFONT, 0, 0));
    layout.fontHeights.push_back(handle && ::GetObjectW(handle, sizeof font, &font) ? font.lfHeight : 0);
  }
  layout.smallIcon = IconSize(reinterpret_cast<HICON>(::SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0)));
  layout.bigIcon = IconSize(reinterpret_cast<HICON>(::SendMessageW(dialog, WM_GETICON, ICON_BIG, 0)));
  return layout;
}

// The window moved to a monitor of another DPI: the system suggests the window's rectangle
// scaled about its top-left corner.
RECT SendDpiChange(HWND dialog, const RECT& window, int from, int to) {
  RECT suggested{window.left, window.top, window.left + ::MulDiv(window.right - window.left, to, from),
                 window.top + ::MulDiv(window.bottom - window.top, to, from)};
  ::SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
  return suggested;
}

TEST_F(Win32WindowTest, WindowFollowsADpiChangeAndComesBackToItsLayout) {
  const int dpi = ScreenDpi();
  const int higher = dpi * 3 / 2;
  Run([&] {
    window->SetIcons();
    const Layout before = LayoutOf(dialog);
    ASSERT_EQ(before.children.size(), std::size(kMainDialogControls));
    ASSERT_NE(before.fontHeights[0], 0);

    RECT suggested = SendDpiChange(dialog, before.window, dpi, higher);
    const Layout after = LayoutOf(dialog);
    EXPECT_TRUE(::EqualRect(&after.window, &suggested));
    for (std::size_t i = 0; i < after.children.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "row " << i << " id " << kMainDialogControls[i].id);
      const RECT& was = before.children[i];
      const RECT& now = after.children[i];
      EXPECT_EQ(now.left, ::MulDiv(was.left, higher, dpi));
      EXPECT_EQ(now.top, ::MulDiv(was.top, higher, dpi));
      const ControlKind kind = kMainDialogControls[i].kind;
      if (kind == KIND_BITMAP) {
        ExpectLogoAtDpi(after.controls[i], higher);
      } else {
        EXPECT_EQ(now.right, ::MulDiv(was.right, higher, dpi));
        // A combo box's window takes the height of a line of its new font.
        if (kind == KIND_COMBO || kind == KIND_DROPLIST) {
          EXPECT_GT(now.bottom, was.bottom);
        } else {
          EXPECT_EQ(now.bottom, ::MulDiv(was.bottom, higher, dpi));
        }
      }
      EXPECT_EQ(after.fontHeights[i], ::MulDiv(before.fontHeights[i], higher, dpi));
    }
    EXPECT_EQ(after.smallIcon.cx, ::MulDiv(before.smallIcon.cx, higher, dpi));
    EXPECT_EQ(after.bigIcon.cx, ::MulDiv(before.bigIcon.cx, higher, dpi));

    // Back on the first monitor, everything is where the dialog manager put it.
    SendDpiChange(dialog, after.window, higher, dpi);
    const Layout back = LayoutOf(dialog);
    EXPECT_TRUE(::EqualRect(&back.window, &before.window));
    for (std::size_t i = 0; i < back.children.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "row " << i << " id " << kMainDialogControls[i].id);
      EXPECT_TRUE(::EqualRect(&back.children[i], &before.children[i]));
      EXPECT_EQ(back.fontHeights[i], before.fontHeights[i]);
    }
    EXPECT_EQ(back.smallIcon.cx, before.smallIcon.cx);
    window->EndDialog(1);
  });
}

// The control that holds the keyboard focus: a combo box's edit field counts as the box.
int FocusedControlId(HWND dialog) {
  HWND focus = ::GetFocus();
  if (focus && ::GetParent(focus) != dialog) focus = ::GetParent(focus);
  return focus && ::GetParent(focus) == dialog ? ::GetDlgCtrlID(focus) : 0;
}

// The window takes keys at once: the first control that takes the focus has it when the window
// opens, and a handler that disables the focused control for a while (the search at start-up)
// leaves it there, or on the next control when it stays disabled, never nowhere.
TEST_F(Win32WindowTest, AControlKeepsTheKeyboardFocusFromTheStart) {
  std::vector<int> focused;
  auto next = [&](int timer) { window->SetTimer(timer, 1); };
  handler.onTimer = [&](int id) {
    window->KillTimer(id);
    focused.push_back(FocusedControlId(dialog));
    switch (id) {
      case 1:  // a search: the controls off while it runs, then on again
        for (int control : {IDC_COMPORT, IDC_CONNECT}) window->EnableControl(control, false);
        for (int control : {IDC_CONNECT, IDC_COMPORT}) window->EnableControl(control, true);
        next(2);
        break;
      case 2:  // Tab moves on through the dialog manager
        ::PostMessageW(::GetFocus() ? ::GetFocus() : dialog, WM_KEYDOWN, VK_TAB, 0);
        next(3);
        break;
      case 3:  // the focused control stays disabled
        window->EnableControl(IDC_CONNECT, false);
        next(4);
        break;
      default:
        EXPECT_EQ(::GetActiveWindow(), dialog);
        window->EndDialog(ResultOk);
    }
  };
  Run([&] { next(1); });
  // After the connect button, the next enabled control with a tab stop is the delete check box.
  EXPECT_EQ(focused, (std::vector<int>{IDC_COMPORT, IDC_COMPORT, IDC_CONNECT, IDC_DELETEMEMORY}));
}

// ---- Messages to the handler ------------------------------------------------------------------

TEST_F(Win32WindowTest, ClicksKeysAndSystemCommandsReachTheHandler) {
  // Each step is set off by the one before, through the window system's own paths: button
  // clicks, a system-menu command, Escape and Enter through the dialog manager, and the
  // title-bar close handled by default.
  std::vector<std::string> events;
  auto pressKey = [&](WPARAM key) {
    HWND focus = ::GetFocus();
    ::PostMessageW(focus ? focus : dialog, WM_KEYDOWN, key, 0);
  };
  handler.onCommand = [&](int id, int notification) {
    // Only the notifications the dialog's message map knows; a combo box sends more.
    const int known[] = {NotifyClicked, NotifySelChange, NotifySetFocus, NotifyEditChange, NotifyDropDown,
                         NotifyEditChanged};
    if (std::find(std::begin(known), std::end(known), notification) == std::end(known)) return;
    events.push_back("command " + std::to_string(id) + "/" + std::to_string(notification));
    if (id == IDC_DELETEMEMORY) {
      events.push_back("check " + std::to_string(window->GetCheck(IDC_DELETEMEMORY)));
      ::PostMessageW(dialog, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    }
  };
  handler.onSysCommand = [&](unsigned command) {
    events.push_back("syscommand " + std::to_string(command));
    if (command == IDM_ABOUTBOX) {
      pressKey(VK_ESCAPE);
    } else {
      window->DefaultSysCommand(command);
    }
  };
  handler.onCancel = [&] {
    events.push_back("cancel");
    if (std::count(events.begin(), events.end(), "cancel") == 1) {
      pressKey(VK_RETURN);
    } else {
      window->EndDialog(ResultCancel);
    }
  };
  handler.onOK = [&] {
    events.push_back("ok");
    ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  };

  int result = Run([&] {
    ::PostMessageW(::GetDlgItem(dialog, IDC_CONNECT), BM_CLICK, 0, 0);
    ::PostMessageW(::GetDlgItem(dialog, IDC_DELETEMEMORY), BM_CLICK, 0, 0);
  });

  EXPECT_EQ(result, ResultCancel);
  // The first control that takes the focus is the COM box, which reports it (the dialog runs
  // port discovery on it). SC_CLOSE (0xF060) handled by default becomes WM_CLOSE, which the
  // dialog manager turns into the Cancel command.
  const std::vector<std::string> expected = {
      "command 1004/3", "command 1005/0", "command 1011/0",   "check 1",
      "syscommand 16",  "cancel",         "ok",               "syscommand 61536", "cancel"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(handler.callsOffThread, 0);
}

// ---- Painting ---------------------------------------------------------------------------------

// What a control shows on screen: its pixels, copied from its window.
std::vector<DWORD> Pixels(HWND control) {
  RECT rect;
  ::GetClientRect(control, &rect);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = rect.right;
  info.bmiHeader.biHeight = -rect.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = ::GetDC(control);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, rect.right, rect.bottom, screen, 0, 0, SRCCOPY);
  ::GdiFlush();
  const auto* first = static_cast<const DWORD*>(bits);
  std::vector<DWORD> pixels(first, first + static_cast<std::size_t>(rect.right) * rect.bottom);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(control, screen);
  return pixels;
}

TEST_F(Win32WindowTest, TextsSetWhileAHandlerBlocksAreOnScreenAtOnce) {
  struct Case {
    int id;
    const wchar_t* shown;
    const wchar_t* set;
  };
  // The status line, and the file-name edit, which the download fills in.
  const Case cases[] = {
      {IDC_STATUS, L" MERIDOX einschalten und verbinden...", L" Suche MERIDOX an COM 7..."},
      {IDC_FILENAME, L"C:\\Daten\\MERIDOXData.txt", L"C:\\Daten\\MERIDOXData_2024-03-05.txt"},
  };
  struct Seen {
    std::vector<DWORD> before, after, again;
  };
  std::vector<Seen> seen;
  // A modal dialog shows itself once its queue is idle; the timer ticks until it has.
  handler.onTimer = [&](int id) {
    if (!::IsWindowVisible(dialog)) return;
    window->KillTimer(id);
    // From here on the handler keeps the thread: no message is dispatched until it returns.
    ::RedrawWindow(dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    for (const Case& c : cases) {
      HWND control = ::GetDlgItem(dialog, c.id);
      Seen s;
      s.before = Pixels(control);
      window->SetText(c.id, c.set);
      s.after = Pixels(control);
      window->SetText(c.id, c.shown);
      s.again = Pixels(control);
      seen.push_back(s);
    }
    window->EndDialog(1);
  };
  Run([&] {
    for (const Case& c : cases) window->SetText(c.id, c.shown);
    window->SetTimer(9, 1);
  });
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "control " << cases[i].id);
    ASSERT_FALSE(seen[i].before.empty());
    EXPECT_NE(seen[i].after, seen[i].before);
    EXPECT_EQ(seen[i].again, seen[i].before);
  }
}

// ---- Calls from another thread ----------------------------------------------------------------

TEST_F(Win32WindowTest, CallsFromAWorkerAreCarriedOutOnTheUserInterfaceThread) {
  struct Observed {
    std::wstring status;
    bool downloadEnabled = false;
    int check = 0;
    int comboCount = 0;
    int selection = -2;
    std::vector<std::wstring> portItems;
    bool readOnly = false;
    LRESULT rangeHigh = 0;
    LRESULT position = 0;
    std::wstring fileName;
  } seen;
  DWORD postedOn = 0;
  std::vector<int> timers;
  std::thread worker;

  handler.onTimer = [&](int id) {
    window->KillTimer(id);
    timers.push_back(id);
    if (timers.size() == 2) window->EndDialog(77);
  };

  int result = Run([&] {
    HWND ports = ::GetDlgItem(dialog, IDC_COMPORT);
    worker = std::thread([&, ports] {
      window->SetText(IDC_STATUS, L" Download (70000/100000)");
      seen.status = window->GetText(IDC_STATUS);
      window->EnableControl(IDC_DOWNLOAD, true);
      seen.downloadEnabled = window->IsControlEnabled(IDC_DOWNLOAD);
      window->SetCheck(IDC_APPEND, 1);
      seen.check = window->GetCheck(IDC_APPEND);
      // The COM box is sorted by style; items still keep the order they were added in.
      for (const wchar_t* port : {L"7", L"1", L"12", L"3"}) window->ComboAppendItem(IDC_COMPORT, port);
      window->ComboDeleteItem(IDC_COMPORT, 3);
      seen.comboCount = window->ComboCount(IDC_COMPORT);
      window->ComboSetSel(IDC_COMPORT, 1);
      seen.selection = window->ComboGetSel(IDC_COMPORT);
      seen.portItems = ComboItems(ports);
      window->SetReadOnly(IDC_FILENAME, true);
      seen.readOnly = (::GetWindowLongPtrW(::GetDlgItem(dialog, IDC_FILENAME), GWL_STYLE) & ES_READONLY) != 0;
      window->SetText(IDC_FILENAME, L"C:\\Daten\\MERIDOXData.txt");
      seen.fileName = window->GetText(IDC_FILENAME);
      // More than 16 bits: the range must keep its upper limit whole.
      window->SetProgressRange(IDC_PROGRESS, 0, 100000);
      window->SetProgressPos(IDC_PROGRESS, 70000);
      seen.rangeHigh = ::SendMessageW(::GetDlgItem(dialog, IDC_PROGRESS), PBM_GETRANGE, FALSE, 0);
      seen.position = ::SendMessageW(::GetDlgItem(dialog, IDC_PROGRESS), PBM_GETPOS, 0, 0);
      // A window timer belongs to the dialog's thread: it can only be armed there.
      window->SetTimer(6, 1);
      window->Post([&] {
        postedOn = ::GetCurrentThreadId();
        window->SetTimer(5, 1);
      });
    });
  });
  worker.join();

  EXPECT_EQ(result, 77);
  EXPECT_EQ(seen.status, L" Download (70000/100000)");
  EXPECT_TRUE(seen.downloadEnabled);
  EXPECT_EQ(seen.check, 1);
  EXPECT_EQ(seen.comboCount, 3);
  EXPECT_EQ(seen.selection, 1);
  EXPECT_EQ(seen.portItems, (std::vector<std::wstring>{L"7", L"1", L"12"}));
  EXPECT_TRUE(seen.readOnly);
  EXPECT_EQ(seen.fileName, L"C:\\Daten\\MERIDOXData.txt");
  EXPECT_EQ(seen.rangeHigh, 100000);
  EXPECT_EQ(seen.position, 70000);
  EXPECT_EQ(postedOn, handler.uiThread);
  EXPECT_EQ(timers.size(), 2u);
  EXPECT_EQ(handler.callsOffThread, 0);
}

TEST_F(Win32WindowTest, WorkPostedAfterTheDialogHasEndedIsDroppedWithoutRunning) {
  bool ran = false;
  Run([&] { window->EndDialog(3); });
  window->Post([&] { ran = true; });
  EXPECT_FALSE(ran);
}

// ---- Modal boxes ------------------------------------------------------------------------------

TEST_F(Win32WindowTest, MessageBoxesRunOnTheUserInterfaceThreadWithTheirOwner) {
  // The hook on the user-interface thread answers Yes, the one on the worker No: the result
  // tells where the box ran.
  BoxAnswerer answerer([&](HWND, DWORD thread) -> WPARAM { return thread == handler.uiThread ? IDYES : IDNO; });
  int owned = 0;
  int unowned = 0;
  std::thread worker;
  Run([&] {
    BoxAnswerer::HookThisThread(dialog);
    worker = std::thread([&] {
      BoxAnswerer::HookThisThread(dialog);
      owned = window->MessageBox(L"Datei \u00fcberschreiben?", L"Frage", MsgYesNo | MsgIconQuestion, true);
      unowned = window->MessageBox(L"Kein Excel", L"Hinweis", MsgYesNo | MsgIconWarning, false);
      BoxAnswerer::UnhookThisThread();
      window->EndDialog(1);
    });
  });
  worker.join();
  BoxAnswerer::UnhookThisThread();

  EXPECT_EQ(owned, ResultYes);
  EXPECT_EQ(unowned, ResultYes);
  auto seen = BoxAnswerer::Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].caption, L"Frage");
  EXPECT_EQ(seen[0].owner, dialog);
  EXPECT_NE(std::find(seen[0].texts.begin(), seen[0].texts.end(), L"Datei \u00fcberschreiben?"), seen[0].texts.end());
  EXPECT_EQ(seen[1].caption, L"Hinweis");
  EXPECT_EQ(seen[1].owner, nullptr);
}

TEST_F(Win32WindowTest, AboutBoxIsBuiltFromTheTablesAndShowsTheLogo) {
  BoxAnswerer answerer([](HWND box, DWORD) -> WPARAM {
    ExpectDialogMatches(box, IDD_ABOUTBOX);
    ExpectControlsMatch(box, kAboutDialogControls);
    return IDOK;
  });
  handler.onSysCommand = [&](unsigned) {
    window->ShowAboutBox(L"Ablaufprotokoll: C:\\Temp\\meridox.log");
    window->EndDialog(1);
  };
  Run([&] {
    BoxAnswerer::HookThisThread(dialog);
    ::PostMessageW(dialog, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  });
  BoxAnswerer::UnhookThisThread();
  auto seen = BoxAnswerer::Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, L"Info \u00fcber Tolvarin");
  EXPECT_EQ(seen[0].owner, dialog);
  EXPECT_TRUE(seen[0].showsBitmap);
  EXPECT_NE(std::find(seen[0].texts.begin(), seen[0].texts.end(), L"Tolvarin Version " TOLVARIN_VERSION), seen[0].texts.end());
  EXPECT_NE(std::find(seen[0].texts.begin(), seen[0].texts.end(), L"Ablaufprotokoll: C:\\Temp\\meridox.log"),
            seen[0].texts.end());
}

}  // namespace
}  // namespace tolvarin
