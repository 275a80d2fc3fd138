// The trace switch of libmeridox, as a weak reference: the loader leaves it null when the
// library in use has no such call.
#include "device/DeviceLibrary.h"

extern "C" int setMERIDOXTrace(const char* path, char* where, int whereSize) __attribute__((weak));

namespace tolvarin {

TraceSwitch FindTraceSwitch() { return &::setMERIDOXTrace; }

}  // namespace tolvarin
