// The trace switch of MERIDOXDll.dll, looked up in the loaded library: a DLL older than the
// program has none, and the program must still start with it.
#include <windows.h>

#include "device/DeviceLibrary.h"

namespace tolvarin {

TraceSwitch FindTraceSwitch() {
  HMODULE library = ::GetModuleHandleW(L"MERIDOXDll.dll");
  if (!library) return nullptr;
  return reinterpret_cast<TraceSwitch>(reinterpret_cast<void (*)()>(::GetProcAddress(library, "setMERIDOXTrace")));
}

}  // namespace tolvarin
