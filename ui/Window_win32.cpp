// The window layer on Win32: a modal dialog from template 102 whose controls are addressed by id.
//
// Every operation runs on the user-interface thread. A call from another thread is sent to the
// dialog as a private message carrying the operation, so the caller waits while the
// user-interface thread carries it out, as it would for a message sent to a control.
#include "ui/Window_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
// windows.h maps these names to their A/W variants; the interface's members keep their own names.
#undef LoadString
#undef MessageBox

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "common/Utf8.h"
#include "res/resource.h"
#include "ui/DialogDpi_win32.h"
#include "ui/DialogTemplate.h"

namespace tolvarin {
namespace {

// Sent by another thread: lParam points to the caller's std::function, which lives on the
// caller's stack until the message returns.
constexpr UINT kInvokeMessage = WM_APP + 1;
// Posted by Post(): runs the queued work. It carries no pointer, so a message that is never
// delivered (the dialog has gone) leaks nothing; the queue is freed with the window object.
constexpr UINT kPostedWorkMessage = WM_APP + 2;
// Posted when the control with the keyboard focus is disabled: the window system then leaves no
// control focused, and every key (Tab too) goes nowhere until a click.
constexpr UINT kRestoreFocusMessage = WM_APP + 3;

// The save dialog's path buffer: a path of at most 259 characters and its NUL.
constexpr DWORD kPathBufferChars = 260;

// Paints a window and its children now: while a handler keeps the user-interface thread busy,
// no WM_PAINT would be dispatched until it returns.
void PaintNow(HWND window) {
  if (window) ::RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Centres a dialog over its owner, or over the work area of its monitor when it has none.
void CenterDialog(HWND dialog) {
  RECT box;
  if (!::GetWindowRect(dialog, &box)) return;
  RECT area;
  HWND owner = ::GetWindow(dialog, GW_OWNER);
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
    area = monitor.rcWork;
  }
  int width = box.right - box.left;
  int height = box.bottom - box.top;
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// What the About box needs while it is open: its DialogDpi and the note under the version.
struct AboutBox {
  DialogDpi dpi;
  std::wstring note;
};

// lParam of WM_INITDIALOG: the box's AboutBox, which lives while the box is open.
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* dpi = reinterpret_cast<DialogDpi*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      if (auto* box = reinterpret_cast<AboutBox*>(lParam)) {
        ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&box->dpi));
        box->dpi.Attach(dialog, kAboutDialogControls);
        ::SetDlgItemTextW(dialog, IDC_ABOUT_TRACE, box->note.c_str());
      }
      CenterDialog(dialog);
      return TRUE;
    case WM_DPICHANGED:
      if (dpi) dpi->OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return TRUE;
    case WM_DESTROY:
      if (dpi) dpi->Detach();
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

class Win32Window final : public IWindow {
 public:
  Win32Window() : m_instance(::GetModuleHandleW(nullptr)) {}

  ~Win32Window() override { FreeIcons(); }

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  int RunModal(IDialogHandler& handler) override {
    m_handler = &handler;
    m_iconsSet = false;
    m_uiThread = ::GetCurrentThreadId();
    INT_PTR result = ::DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_MERIDOXDOWNLOAD_DIALOG), nullptr,
                                       &Win32Window::DialogProc, reinterpret_cast<LPARAM>(this));
    m_hwnd = nullptr;
    m_handler = nullptr;
    return static_cast<int>(result);
  }

  void EndDialog(int result) override {
    OnUiThread([&](HWND dialog) {
      if (dialog) ::EndDialog(dialog, result);
    });
  }

  void ShowAboutBox(const std::wstring& note) override {
    OnUiThread([&](HWND dialog) {
      AboutBox box;
      box.note = note;
      ::DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), dialog, AboutDialogProc,
                        reinterpret_cast<LPARAM>(&box));
    });
  }

  bool AppendAboutMenuItem(unsigned commandId, const std::wstring& text) override {
    bool appended = false;
    OnUiThread([&](HWND dialog) {
      HMENU menu = dialog ? ::GetSystemMenu(dialog, FALSE) : nullptr;
      if (!menu) return;
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      appended = ::AppendMenuW(menu, MF_STRING, commandId, text.c_str()) != FALSE;
    });
    return appended;
  }

  void SetIcons() override {
    OnUiThread([&](HWND dialog) {
      if (!dialog) return;
      m_iconsSet = true;
      SendIcons(dialog);
    });
  }

  std::wstring LoadString(int id) override {
    // With a buffer size of 0 LoadStringW hands out the resource text itself, which is not
    // NUL-terminated; the result is its length.
    const wchar_t* text = nullptr;
    int length = ::LoadStringW(m_instance, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return {};
    return std::wstring(text, static_cast<std::size_t>(length));
  }

  void DefaultSysCommand(unsigned command) override {
    OnUiThread([&](HWND dialog) {
      if (dialog) ::DefWindowProcW(dialog, WM_SYSCOMMAND, command, m_sysCommandParam);
    });
  }

  void EnableControl(int id, bool enable) override {
    OnControl(id, [&](HWND control) {
      HWND focus = ::GetFocus();
      const bool losesFocus = !enable && focus && (focus == control || ::IsChild(control, focus));
      ::EnableWindow(control, enable ? TRUE : FALSE);
      if (losesFocus) {
        // Given back once the handler is done: the control itself if it is enabled again by
        // then (a search that disables it for its duration), else the next one.
        m_focusLost = control;
        ::PostMessageW(::GetParent(control), kRestoreFocusMessage, 0, 0);
      }
      PaintNow(control);
    });
  }

  bool IsControlEnabled(int id) override {
    bool enabled = false;
    OnControl(id, [&](HWND control) { enabled = ::IsWindowEnabled(control) != FALSE; });
    return enabled;
  }

  void SetReadOnly(int id, bool readOnly) override {
    OnControl(id, [&](HWND control) {
      ::SendMessageW(control, EM_SETREADONLY, readOnly ? TRUE : FALSE, 0);
      PaintNow(control);
    });
  }

  std::wstring GetText(int id) override {
    std::wstring text;
    OnControl(id, [&](HWND control) {
      int length = ::GetWindowTextLengthW(control);
      if (length <= 0) return;
      text.assign(static_cast<std::size_t>(length) + 1, L'\0');
      int copied = ::GetWindowTextW(control, text.data(), length + 1);
      text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    });
    return text;
  }

  void SetText(int id, const std::wstring& text) override {
    OnControl(id, [&](HWND control) {
      ::SetWindowTextW(control, text.c_str());
      PaintNow(control);
    });
  }

  int GetCheck(int id) override {
    int state = 0;
    OnControl(id, [&](HWND control) {
      state = ::SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    });
    return state;
  }

  void SetCheck(int id, int state) override {
    OnControl(id, [&](HWND control) {
      ::SendMessageW(control, BM_SETCHECK, state == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
      PaintNow(control);
    });
  }

  int ComboCount(int id) override {
    int count = 0;
    OnControl(id, [&](HWND control) {
      LRESULT result = ::SendMessageW(control, CB_GETCOUNT, 0, 0);
      count = result > 0 ? static_cast<int>(result) : 0;
    });
    return count;
  }

  void ComboDeleteItem(int id, int index) override {
    OnControl(id, [&](HWND control) { ::SendMessageW(control, CB_DELETESTRING, static_cast<WPARAM>(index), 0); });
  }

  void ComboAppendItem(int id, const std::wstring& text) override {
    // Inserted at the end: CB_ADDSTRING would sort the COM box (it has the sorted style) and
    // break the alignment of its items with the port table.
    OnControl(id, [&](HWND control) {
      ::SendMessageW(control, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    });
  }

  int ComboGetSel(int id) override {
    int selection = -1;
    OnControl(id, [&](HWND control) {
      LRESULT result = ::SendMessageW(control, CB_GETCURSEL, 0, 0);
      selection = result == CB_ERR ? -1 : static_cast<int>(result);
    });
    return selection;
  }

  void ComboSetSel(int id, int index) override {
    OnControl(id, [&](HWND control) {
      ::SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      PaintNow(control);
    });
  }

  void SetProgressRange(int id, int lower, int upper) override {
    // PBM_SETRANGE32 keeps both limits whole; PBM_SETRANGE would cut them to 16 bits.
    OnControl(id, [&](HWND control) {
      ::SendMessageW(control, PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
      PaintNow(control);
    });
  }

  void SetProgressPos(int id, int pos) override {
    OnControl(id, [&](HWND control) {
      ::SendMessageW(control, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
      PaintNow(control);
    });
  }

  int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style,
                 bool ownedByMainWindow) override {
    int result = 0;
    OnUiThread([&](HWND dialog) {
      result = ::MessageBoxW(ownedByMainWindow ? dialog : nullptr, text.c_str(), caption.c_str(), style);
    });
    return result;
  }

  bool SaveFileDialog(const std::wstring& filter, std::wstring& path) override {
    // "Name|pattern||" becomes the list of NUL-separated strings the dialog expects, ending in
    // two NULs whether or not the caller wrote the closing "||".
    std::wstring filterList = filter;
    for (wchar_t& c : filterList) {
      if (c == L'|') c = L'\0';
    }
    filterList.push_back(L'\0');

    bool chosen = false;
    OnUiThread([&](HWND dialog) {
      wchar_t file[kPathBufferChars] = {};
      OPENFILENAMEW dialogData{};
      dialogData.lStructSize = sizeof dialogData;
      dialogData.hwndOwner = dialog;
      dialogData.lpstrFilter = filterList.c_str();
      dialogData.nFilterIndex = 1;
      dialogData.lpstrFile = file;
      dialogData.nMaxFile = kPathBufferChars;
      // No OFN_OVERWRITEPROMPT: the download asks about an existing file itself.
      dialogData.Flags = OFN_EXPLORER;
      if (::GetSaveFileNameW(&dialogData)) {
        file[kPathBufferChars - 1] = L'\0';
        path = file;
        chosen = true;
      }
    });
    return chosen;
  }

  void SetTimer(int timerId, unsigned milliseconds) override {
    OnUiThread([&](HWND dialog) {
      if (dialog) ::SetTimer(dialog, static_cast<UINT_PTR>(timerId), milliseconds, nullptr);
    });
  }

  void KillTimer(int timerId) override {
    OnUiThread([&](HWND dialog) {
      if (dialog) ::KillTimer(dialog, static_cast<UINT_PTR>(timerId));
    });
  }

  void Post(std::function<void()> work) override {
    {
      std::lock_guard lock(m_postedMutex);
      m_posted.push_back(std::move(work));
    }
    if (HWND dialog = m_hwnd.load()) ::PostMessageW(dialog, kPostedWorkMessage, 0, 0);
  }

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32Window* self = nullptr;
    if (message == WM_INITDIALOG) {
      self = reinterpret_cast<Win32Window*>(lParam);
      ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    } else {
      self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    }
    // Messages before WM_INITDIALOG (font, creation) get the dialog manager's default handling.
    if (!self || !self->m_handler) return FALSE;
    return self->HandleMessage(dialog, message, wParam, lParam);
  }

  INT_PTR HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_INITDIALOG: {
        m_hwnd = dialog;
        m_focusLost = nullptr;
        m_dialogDpi.Attach(dialog, kMainDialogControls);
        LoadIcons(m_dialogDpi.Dpi());
        FillSaveModes(dialog);
        CenterDialog(dialog);
        bool setFocus = m_handler->OnInitDialog();
        if (HasPostedWork()) ::PostMessageW(dialog, kPostedWorkMessage, 0, 0);
        return setFocus ? TRUE : FALSE;
      }
      case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (id == IDOK) {
          m_handler->OnOK();
        } else if (id == IDCANCEL) {
          m_handler->OnCancel();
        } else {
          m_handler->OnCommand(id, HIWORD(wParam));
        }
        return TRUE;
      }
      case WM_SYSCOMMAND:
        // Kept for DefaultSysCommand: some commands carry their data here (the key of
        // SC_KEYMENU, the mouse position of a caption click).
        m_sysCommandParam = lParam;
        m_handler->OnSysCommand(static_cast<unsigned>(wParam));
        return TRUE;
      case WM_TIMER:
        m_handler->OnTimer(static_cast<int>(wParam));
        return TRUE;
      case WM_PAINT:
        return OnPaint(dialog);
      case WM_QUERYDRAGICON:
        return OnQueryDragIcon();
      case kInvokeMessage:
        RunInvokedWork(lParam);
        return TRUE;
      case kPostedWorkMessage:
        RunPostedWork();
        return TRUE;
      case kRestoreFocusMessage:
        RestoreFocus(dialog);
        return TRUE;
      case WM_ACTIVATE:
        // A box that was open meanwhile: the focus comes back once the dialog is active again.
        if (LOWORD(wParam) != WA_INACTIVE && m_focusLost) ::PostMessageW(dialog, kRestoreFocusMessage, 0, 0);
        return FALSE;  // and the dialog manager's own handling
      case WM_DPICHANGED:
        // The new DPI is in both words of wParam (x and y); lParam is the suggested rectangle.
        m_dialogDpi.OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        LoadIcons(m_dialogDpi.Dpi());
        return TRUE;
      case WM_DESTROY:
        m_hwnd = nullptr;
        m_dialogDpi.Detach();
        return FALSE;
      default:
        return FALSE;
    }
  }

  // Gives the keyboard focus back after the control holding it was disabled, as long as no
  // control has it and the dialog is the active window (it takes no activation from another).
  void RestoreFocus(HWND dialog) {
    if (!m_focusLost || ::GetActiveWindow() != dialog) return;
    HWND lost = std::exchange(m_focusLost, nullptr);
    HWND focus = ::GetFocus();
    if (focus && focus != dialog && ::IsChild(dialog, focus)) return;  // the user chose one meanwhile
    HWND next = ::IsWindowEnabled(lost) && ::IsWindowVisible(lost) ? lost : ::GetNextDlgTabItem(dialog, lost, FALSE);
    // GetNextDlgTabItem comes round to the lost control itself when no other one is enabled.
    if (next && ::IsWindowEnabled(next)) ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
  }

  // The minimised window shows the program icon centred in its client area; otherwise the
  // dialog paints itself.
  INT_PTR OnPaint(HWND dialog) {
    if (!::IsIconic(dialog)) return FALSE;
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(dialog, &paint);
    ::SendMessageW(dialog, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    int iconWidth = SystemMetricForDpi(SM_CXICON, m_dialogDpi.Dpi());
    int iconHeight = SystemMetricForDpi(SM_CYICON, m_dialogDpi.Dpi());
    RECT client;
    ::GetClientRect(dialog, &client);
    int x = (client.right - client.left - iconWidth + 1) / 2;
    int y = (client.bottom - client.top - iconHeight + 1) / 2;
    ::DrawIcon(dc, x, y, m_bigIcon);
    ::EndPaint(dialog, &paint);
    return TRUE;
  }

  // The cursor shown while the minimised window is dragged.
  INT_PTR OnQueryDragIcon() { return reinterpret_cast<INT_PTR>(m_bigIcon); }

  // The program icon in the two sizes of the dialog's DPI; the icon file holds 16, 32, 48 and
  // 256 pixel images, from which the system picks or scales.
  void LoadIcons(UINT dpi) {
    auto load = [&](int width, int height) {
      return static_cast<HICON>(::LoadImageW(m_instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                             SystemMetricForDpi(width, dpi), SystemMetricForDpi(height, dpi), 0));
    };
    HICON oldBig = std::exchange(m_bigIcon, load(SM_CXICON, SM_CYICON));
    HICON oldSmall = std::exchange(m_smallIcon, load(SM_CXSMICON, SM_CYSMICON));
    // The old icons go once the window no longer shows them.
    if (m_hwnd.load() && m_iconsSet) SendIcons(m_hwnd.load());
    if (oldBig) ::DestroyIcon(oldBig);
    if (oldSmall) ::DestroyIcon(oldSmall);
  }

  void SendIcons(HWND dialog) {
    ::SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
    ::SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon ? m_smallIcon : m_bigIcon));
  }

  void FreeIcons() {
    if (m_bigIcon) ::DestroyIcon(m_bigIcon);
    if (m_smallIcon) ::DestroyIcon(m_smallIcon);
    m_bigIcon = m_smallIcon = nullptr;
  }

  // The save-mode items come from the same table as the Qt window's. A plain dialog template
  // cannot carry list items (the framework's DLGINIT data is not read by the dialog manager),
  // so they are added before the dialog's own initialisation selects one.
  void FillSaveModes(HWND dialog) {
    HWND combo = ::GetDlgItem(dialog, IDC_SAVEMODE);
    if (!combo) return;
    for (const char* item : kSaveModeItems) {
      std::wstring text = Utf8ToWide(item);
      ::SendMessageW(combo, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    }
  }

  // Runs the work of a waiting caller. Any process can send a message to the dialog, so the
  // pointer is used only when one of our callers registered it.
  void RunInvokedWork(LPARAM lParam) {
    auto* work = reinterpret_cast<std::function<void()>*>(lParam);
    {
      std::lock_guard lock(m_invokedMutex);
      if (m_invoked.count(work) == 0) return;
    }
    (*work)();
  }

  bool HasPostedWork() {
    std::lock_guard lock(m_postedMutex);
    return !m_posted.empty();
  }

  void RunPostedWork() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(m_postedMutex);
        if (m_posted.empty()) return;
        work = std::move(m_posted.front());
        m_posted.pop_front();
      }
      if (work) work();
    }
  }

  // Runs work(dialog) on the user-interface thread and returns when it is done. Without a
  // dialog (before RunModal, after the end) there is no thread to hand over to, and the work
  // runs here with a null handle.
  template <class Work>
  void OnUiThread(Work&& work) {
    HWND dialog = m_hwnd.load();
    if (dialog == nullptr || ::GetCurrentThreadId() == m_uiThread.load()) {
      work(dialog);
      return;
    }
    std::function<void()> call = [this, &work] { work(m_hwnd.load()); };
    {
      std::lock_guard lock(m_invokedMutex);
      m_invoked.insert(&call);
    }
    // Fails without calling when the dialog has been destroyed meanwhile; the caller then gets
    // the neutral result it started with.
    ::SendMessageW(dialog, kInvokeMessage, 0, reinterpret_cast<LPARAM>(&call));
    std::lock_guard lock(m_invokedMutex);
    m_invoked.erase(&call);
  }

  template <class Work>
  void OnControl(int id, Work&& work) {
    OnUiThread([&](HWND dialog) {
      HWND control = dialog ? ::GetDlgItem(dialog, id) : nullptr;
      if (control) work(control);
    });
  }

  HINSTANCE m_instance;
  DialogDpi m_dialogDpi;
  HICON m_bigIcon = nullptr;    // made for the dialog's DPI, with the dialog
  HICON m_smallIcon = nullptr;
  bool m_iconsSet = false;      // the handler asked for them (SetIcons)
  IDialogHandler* m_handler = nullptr;
  std::atomic<HWND> m_hwnd{nullptr};
  std::atomic<DWORD> m_uiThread{0};
  LPARAM m_sysCommandParam = 0;
  HWND m_focusLost = nullptr;  // the control whose disabling took the keyboard focus away
  std::mutex m_postedMutex;
  std::deque<std::function<void()>> m_posted;
  std::mutex m_invokedMutex;
  std::set<const std::function<void()>*> m_invoked;  // calls whose callers wait in SendMessage
};

}  // namespace

std::unique_ptr<IWindow> CreateWin32Window() { return std::make_unique<Win32Window>(); }

}  // namespace tolvarin
