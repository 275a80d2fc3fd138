// The automation call wrapper and cell naming of the workbook export.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>

#include "export/Automation.h"

namespace tolvarin {

class IWindow;

// Calls the member `name` of object with the call type (DispatchMethod, DispatchPropertyGet or
// DispatchPropertyPut) and `count` arguments, given last first as Invoke expects them; result,
// when not null, receives the member's value. Returns the member's success code. On any failure
// (a null object, an unknown member, a failing call) it shows the failure in an unowned error
// box of window and ends the process at once with exit code 0; it never returns a failure.
HResult AutoWrapArgs(IWindow& window, int callType, Variant* result, IAutomationObject* object,
                     const wchar_t* name, int count, const Variant* const* args, std::size_t given);

// Runs, while it is set, after the failure's box and before the process ends: it notes what the
// failure means for the download and returns the exit code (otherwise 0). Null clears it.
void SetAutomationFailureEnding(std::function<int()> ending);

template <class... Args>
  requires(std::same_as<Args, Variant> && ...)
HResult AutoWrap(IWindow& window, int callType, Variant* result, IAutomationObject* object,
                 const wchar_t* name, int count, const Args&... args) {
  const Variant* given[] = {&args..., nullptr};
  return AutoWrapArgs(window, callType, result, object, name, count, given, sizeof...(Args));
}

// The cell reference of a column (1 = A) and a row, such as C7 or AB12, written NUL-terminated
// into buffer (never more than size bytes) and returned. Columns 1 to 702 take one or two
// letters; 703 to 16384 (XFD, the widest sheet any spreadsheet program has) three. Any other
// column has no name: the buffer then holds an empty text.
char* MakeCellName(int column, int row, char* buffer, std::size_t size);

template <std::size_t N>
char* MakeCellName(int column, int row, char (&buffer)[N]) {
  return MakeCellName(column, row, buffer, N);
}

inline constexpr int kMaxNamedColumn = 16384;

}  // namespace tolvarin
