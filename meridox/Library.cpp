// The five exports of the device library. Every call takes one lock, so calls from the window
// and from the download worker never interleave, and nothing escapes across the C ABI.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "meridox/Codes.h"
#include "meridox/Link.h"
#include "meridox/Trace.h"
#include "meridox/Transport.h"
#include "meridox/meridox.h"

// The caller's 512-byte record buffer holds the longest record the line carries.
static_assert(meridox::kRecordMax == MERIDOX_RECORD_MAX);

namespace {

std::mutex g_mutex;
std::unique_ptr<meridox::HostLink> g_link;  // the open port, null when none is
// What the caller read, kept while the port is closed: a reconnection in the middle of a
// transfer goes on with it, and the deletion after it removes the records read, no others.
meridox::ReadProgress g_progress;

void CloseLink() {
  if (g_link) g_progress = g_link->progress();
  g_link.reset();
}

constexpr std::size_t kNameBufferMax = 256;

std::string Bounded(const char* text, std::size_t max) {
  if (!text) return {};
  std::size_t n = 0;
  while (n < max && text[n]) ++n;
  return std::string(text, n);
}

// Commands the program also sends with no port open: nothing to tell a device then.
bool IsLocalWithoutPort(int code) {
  using namespace meridox;
  return code == kEndSession || code == kResetSession || code == kClearDisplay || code == kPowerOffDelay;
}

std::once_flag g_traceOnce;

// Every call may be traced, not only those after an initMERIDOXDll (which reads the variable
// again).
template <class Body>
int Guarded(const char* call, Body body) {
  try {
    std::call_once(g_traceOnce, meridox::Trace::Configure);
    return body();
  } catch (const std::bad_alloc&) {
    meridox::Trace::Line("%s: out of memory", call);
  } catch (...) {
    meridox::Trace::Line("%s: internal error", call);
  }
  return meridox::kErrInternal;
}

}  // namespace

extern "C" {

MERIDOX_API int initMERIDOXDll(int comPort, int baudRate, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  meridox::Trace::Configure();
  return Guarded("initMERIDOXDll", [&] {
    CloseLink();
    std::string error;
    meridox::OpenFailure failure = meridox::OpenFailure::kOther;
    auto transport = meridox::OpenSerialPort(comPort, baudRate, error, failure);
    int result = meridox::kOk;
    if (!transport) {
      switch (failure) {
        case meridox::OpenFailure::kDenied: result = meridox::kErrDenied; break;
        case meridox::OpenFailure::kInUse: result = meridox::kErrInUse; break;
        case meridox::OpenFailure::kOther: result = meridox::kErrOpen; break;
      }
    } else {
      const std::string name = transport->Name();
      g_link = std::make_unique<meridox::HostLink>(std::move(transport));
      g_link->SetProgress(g_progress);
      g_link->BeginInit();
      error = "opened " + name;
    }
    meridox::Trace::Line("initMERIDOXDll(%d, %d, %s) = %d: %s", comPort, baudRate,
                         meridox::Trace::Quote(text, 64).c_str(), result, error.c_str());
    return result;
  });
}

MERIDOX_API int exitMERIDOXDll(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Guarded("exitMERIDOXDll", [&] {
    const bool wasOpen = g_link != nullptr;
    CloseLink();
    meridox::Trace::Line("exitMERIDOXDll() = 1%s", wasOpen ? "" : " (nothing open)");
    return meridox::kOk;
  });
}

MERIDOX_API int isMERIDOXConnected(char* deviceName) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Guarded("isMERIDOXConnected", [&] {
    const std::string name = Bounded(deviceName, kNameBufferMax - 1);
    const int result = g_link ? g_link->Probe(name) : meridox::kErrNotOpen;
    meridox::Trace::Line("isMERIDOXConnected(%s) = %d", meridox::Trace::Quote(name.c_str(), 64).c_str(), result);
    return result;
  });
}

MERIDOX_API int setMERIDOXCommand(char* buffer, int code, int* value, char* text1, char* text2) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Guarded("setMERIDOXCommand", [&] {
    const std::string t1 = Bounded(text1, meridox::kTextMax);
    const std::string t2 = Bounded(text2, meridox::kTextMax);
    std::int32_t v = value ? *value : 0;
    const std::int32_t in = v;
    int result;
    if (g_link) {
      result = g_link->Command(code, v, t1, t2);
      if (value) *value = v;
    } else {
      result = IsLocalWithoutPort(code) ? meridox::kOk : meridox::kErrNotOpen;
    }
    meridox::Trace::Line("setMERIDOXCommand(%s, %d, %d -> %d, %s, %s) = %d%s",
                         meridox::Trace::Quote(buffer, 16).c_str(), code, in, v,
                         meridox::Trace::Quote(text1, meridox::kTextMax).c_str(),
                         meridox::Trace::Quote(text2, meridox::kTextMax).c_str(), result, g_link ? "" : " (no port)");
    return result;
  });
}

MERIDOX_API int getMERIDOXData(char* deviceName, int one, int index, char* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Guarded("getMERIDOXData", [&] {
    int result;
    if (!record || index < 1) {
      result = meridox::kErrArgument;
    } else if (!g_link) {
      result = meridox::kErrNotOpen;
    } else {
      result = g_link->GetRecord(index, record);
    }
    if (meridox::Trace::On()) {
      meridox::Trace::Line("getMERIDOXData(%s, %d, %d) = %d%s%s", meridox::Trace::Quote(deviceName, 16).c_str(), one,
                           index, result, result == meridox::kOk ? " " : "",
                           result == meridox::kOk ? meridox::Trace::Quote(record, meridox::kRecordMax).c_str() : "");
    }
    return result;
  });
}

MERIDOX_API int setMERIDOXTrace(const char* path, char* where, int whereSize) {
  // No port lock: naming the file must not wait for a call that waits for the device.
  return Guarded("setMERIDOXTrace", [&] {
    int result = meridox::kOk;
    if (path && !meridox::Trace::SetFile(path)) result = meridox::kErrOpen;
    const std::string destination = meridox::Trace::Destination();
    if (result == meridox::kOk) {
      if (path) meridox::Trace::Line("setMERIDOXTrace(%s) = 1", meridox::Trace::Quote(path, 4096).c_str());
      if (destination.empty()) result = 0;
    }
    if (where && whereSize > 0) {
      const std::size_t n = std::min(destination.size(), static_cast<std::size_t>(whereSize) - 1);
      std::memcpy(where, destination.data(), n);
      where[n] = '\0';
    }
    return result;
  });
}

}  // extern "C"
