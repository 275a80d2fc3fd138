#include "export/AutoWrap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "ui/Window.h"

namespace tolvarin {
namespace {

// Eight lower-case hexadecimal digits of the 32-bit pattern (negative codes included).
std::wstring Hex8(std::int32_t value) {
  wchar_t text[16];
  std::swprintf(text, sizeof text / sizeof text[0], L"%08lx",
                static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
  return text;
}

// An automation failure cannot be recovered from: the box is shown and the process ends at
// once, without running destructors or exit handlers (the Excel instance is left to itself).
std::mutex g_endingMutex;
std::function<int()> g_ending;

[[noreturn]] void FailAndEnd(IWindow& window, const std::wstring& text, const wchar_t* caption) {
  window.MessageBox(text, caption, MsgIconError | MsgSetForeground, false);
  std::function<int()> ending;
  {
    std::lock_guard lock(g_endingMutex);
    ending = g_ending;
  }
  std::_Exit(ending ? ending() : 0);
}

}  // namespace

void SetAutomationFailureEnding(std::function<int()> ending) {
  std::lock_guard lock(g_endingMutex);
  g_ending = std::move(ending);
}

HResult AutoWrapArgs(IWindow& window, int callType, Variant* result, IAutomationObject* object,
                     const wchar_t* name, int count, const Variant* const* args, std::size_t given) {
  if (!object) FailAndEnd(window, L"NULL IDispatch passed to AutoWrap()", L"Error");
  const std::wstring member = name ? name : L"";

  DispId id = 0;
  HResult code = object->GetIDsOfNames(member.c_str(), &id);
  if (code < 0) {
    FailAndEnd(window, L"IDispatch::GetIDsOfNames(\"" + member + L"\") failed w/err 0x" + Hex8(code),
               L"AutoWrap()");
  }

  // One spare element, so that an array exists even without arguments. The count never
  // exceeds the arguments actually given.
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(count, 0)), given);
  std::unique_ptr<Variant[]> array(new (std::nothrow) Variant[n + 1]);
  if (!array) FailAndEnd(window, L"IDispatch::Invoke(\"" + member + L"\"=" + Hex8(id) +
                                     L") failed w/err 0x" + Hex8(hr::OutOfMemory),
                         L"AutoWrap()");
  for (std::size_t i = 0; i < n; ++i) array[i] = *args[i];

  static const DispId kPutNamed[] = {DispIdPropertyPut};
  DispParams params;
  params.args = array.get();
  params.argCount = static_cast<unsigned>(n);
  params.allocated = static_cast<unsigned>(n + 1);
  if (callType & DispatchPropertyPut) {
    params.namedArgs = kPutNamed;
    params.namedArgCount = 1;
  }

  code = object->Invoke(id, static_cast<unsigned short>(callType), params, result);
  if (code < 0) {
    FailAndEnd(window, L"IDispatch::Invoke(\"" + member + L"\"=" + Hex8(id) + L") failed w/err 0x" +
                           Hex8(code),
               L"AutoWrap()");
  }
  return code;
}

char* MakeCellName(int column, int row, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return buffer;
  char letters[4] = {};
  if (column >= 1 && column <= 26) {
    letters[0] = static_cast<char>('A' + column - 1);
  } else if (column >= 27 && column <= 702) {
    letters[0] = static_cast<char>('A' + (column - 1) / 26 - 1);
    letters[1] = static_cast<char>('A' + (column - 1) % 26);
  } else if (column >= 703 && column <= kMaxNamedColumn) {
    // Three letters, counted on from ZZ as spreadsheet programs do: 703 is AAA.
    int rest = column - 703;
    letters[0] = static_cast<char>('A' + rest / 676);
    letters[1] = static_cast<char>('A' + rest / 26 % 26);
    letters[2] = static_cast<char>('A' + rest % 26);
  } else {
    buffer[0] = '\0';
    return buffer;
  }
  std::snprintf(buffer, size, "%s%d", letters, row);
  return buffer;
}

}  // namespace tolvarin
