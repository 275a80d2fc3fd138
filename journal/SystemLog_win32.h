// The Windows Event Log's three calls, as a table that a test can fill with its own to see what
// the event log hands them (Wine's are stubs that show nothing).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "journal/SystemLog.h"

namespace tolvarin {

struct EventLogCalls {
  std::function<HANDLE(LPCWSTR server, LPCWSTR source)> registerSource = RegisterEventSourceW;
  std::function<BOOL(HANDLE source, WORD type, WORD category, DWORD eventId, PSID user, WORD stringCount,
                     DWORD dataSize, LPCWSTR* strings, LPVOID data)>
      report = ReportEventW;
  std::function<BOOL(HANDLE source)> deregister = DeregisterEventSource;
};

// Each entry is one event (TOLVARIN_EVENT_DOWNLOAD) of the source "Tolvarin" through these calls.
// CreatePlatformSystemLog's are the real ones.
std::unique_ptr<ISystemLog> CreateEventLog(EventLogCalls calls);

}  // namespace tolvarin
