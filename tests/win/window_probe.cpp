// window_probe TITLE [--close | --watch SECONDS]: looks at the program's main window from
// another process, as a test script needs it. Prints "title=", "status=" (the status line,
// control 1002), "com=" (the COM box), "disabled=" (the ids of the disabled controls among the
// buttons, boxes and the file name, in ascending order) and "readonly=" (1 when the file name is
// read-only) as UTF-8 lines; with --close, sends the system menu's close command. Exit code 0
// when the window was found, 1 when not.
//
// With --watch, waits up to SECONDS for the window and follows it until it closes (or the time
// is up), printing a line for every change as it happens:
//   status=TEXT          the status line shows TEXT
//   box=CAPTION|TEXT     a message box appeared (any process of the session, owned or not);
//                        line breaks in TEXT are written as \n
//   closed               the main window has gone
// Texts are read with GetWindowTextW, which for another process's window takes the text the
// window system keeps and sends no message: the status is seen even while the program's
// user-interface thread is busy with a search. Exit code 0 when the window was seen.
#include <windows.h>

#include <set>
#include <string>

#include "res/resource.h"

namespace {

void WriteLine(const std::wstring& line) {
  std::wstring full = line + L"\n";
  int size = ::WideCharToMultiByte(CP_UTF8, 0, full.c_str(), static_cast<int>(full.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, full.c_str(), static_cast<int>(full.size()), bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void WriteLine(const std::wstring& key, const std::wstring& value) { WriteLine(key + L"=" + value); }

std::wstring ControlText(HWND dialog, int id) {
  wchar_t text[512] = {};
  // A cross-process WM_GETTEXT: the window system copies the text between the processes.
  ::SendMessageTimeoutW(::GetDlgItem(dialog, id), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_BLOCK,
                        5000, nullptr);
  return text;
}

std::wstring WindowText(HWND window) {
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  return text;
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

struct BoxSearch {
  HWND mainWindow;
  std::set<HWND>* seen;
};

BOOL CALLBACK CollectStaticText(HWND child, LPARAM param) {
  auto* text = reinterpret_cast<std::wstring*>(param);
  if (ClassName(child) == L"Static") {
    std::wstring part = WindowText(child);
    if (!part.empty()) *text += (text->empty() ? L"" : L"|") + part;
  }
  return TRUE;
}

// Reports each visible dialog-class window other than the main window once: a message box.
BOOL CALLBACK ReportNewBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  if (window == search->mainWindow || !::IsWindowVisible(window) || ClassName(window) != L"#32770") return TRUE;
  if (!search->seen->insert(window).second) return TRUE;
  std::wstring text;
  ::EnumChildWindows(window, CollectStaticText, reinterpret_cast<LPARAM>(&text));
  // One line per box: its line breaks are written as \n.
  std::wstring line;
  for (wchar_t c : text) {
    if (c == L'\n') line += L"\\n";
    else if (c != L'\r') line += c;
  }
  WriteLine(L"box", WindowText(window) + L"|" + line);
  return TRUE;
}

int Watch(const wchar_t* title, DWORD seconds) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  HWND dialog = nullptr;
  std::wstring lastStatus;
  bool statusShown = false;
  std::set<HWND> boxes;
  while (::GetTickCount64() < deadline) {
    if (!dialog) {
      dialog = ::FindWindowW(L"#32770", title);
    } else if (!::IsWindow(dialog)) {
      WriteLine(L"closed");
      return 0;
    }
    // The status line goes before its dialog while the window closes.
    HWND statusLine = dialog ? ::GetDlgItem(dialog, IDC_STATUS) : nullptr;
    if (statusLine) {
      std::wstring status = WindowText(statusLine);
      if (!statusShown || status != lastStatus) {
        WriteLine(L"status", status);
        lastStatus = status;
        statusShown = true;
      }
      BoxSearch search{dialog, &boxes};
      ::EnumWindows(ReportNewBox, reinterpret_cast<LPARAM>(&search));
    }
    ::Sleep(10);
  }
  return dialog ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  if (argc > 3 && std::wstring(argv[2]) == L"--watch") return Watch(argv[1], static_cast<DWORD>(_wtoi(argv[3])));
  HWND dialog = ::FindWindowW(L"#32770", argv[1]);
  if (!dialog) return 1;
  wchar_t title[256] = {};
  ::GetWindowTextW(dialog, title, 256);
  WriteLine(L"title", title);
  WriteLine(L"status", ControlText(dialog, IDC_STATUS));
  WriteLine(L"com", ControlText(dialog, IDC_COMPORT));
  std::wstring disabled;
  for (int id : {IDC_COMPORT, IDC_CONNECT, IDC_DOWNLOAD, IDC_DISCONNECT, IDC_STOPDOWNLOAD, IDC_DELETEMEMORY,
                 IDC_FILENAME, IDC_SAVEMODE, IDC_BROWSE, IDC_ADDDATETIME, IDC_AUTOCONNECT, IDC_SEARCHCONNECT,
                 IDC_AUTODOWNLOAD, IDC_APPEND}) {
    if (!::IsWindowEnabled(::GetDlgItem(dialog, id))) disabled += (disabled.empty() ? L"" : L" ") + std::to_wstring(id);
  }
  WriteLine(L"disabled", disabled);
  const LONG editStyle = ::GetWindowLongW(::GetDlgItem(dialog, IDC_FILENAME), GWL_STYLE);
  WriteLine(L"readonly", (editStyle & ES_READONLY) ? L"1" : L"0");
  if (argc > 2 && std::wstring(argv[2]) == L"--close") {
    ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  return 0;
}
