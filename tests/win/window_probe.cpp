// window_probe TITLE [--close]: looks at the program's main window from another process, as a
// test script needs it. Prints "title=", "status=" (the status line, control 1002) and
// "com=" (the COM box) as UTF-8 lines; with --close, sends the system menu's close command.
// Exit code 0 when the window was found, 1 when not.
#include <windows.h>

#include <string>

#include "res/resource.h"

namespace {

void WriteLine(const std::wstring& key, const std::wstring& value) {
  std::wstring line = key + L"=" + value + L"\n";
  int size = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring ControlText(HWND dialog, int id) {
  wchar_t text[512] = {};
  // A cross-process WM_GETTEXT: the window system copies the text between the processes.
  ::SendMessageTimeoutW(::GetDlgItem(dialog, id), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_BLOCK,
                        5000, nullptr);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWND dialog = ::FindWindowW(L"#32770", argv[1]);
  if (!dialog) return 1;
  wchar_t title[256] = {};
  ::GetWindowTextW(dialog, title, 256);
  WriteLine(L"title", title);
  WriteLine(L"status", ControlText(dialog, IDC_STATUS));
  WriteLine(L"com", ControlText(dialog, IDC_COMPORT));
  if (argc > 2 && std::wstring(argv[2]) == L"--close") {
    ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  return 0;
}
