// The Windows Event Log, source "Tolvarin" (registered by the installer under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Tolvarin). The event's one string is
// the summary and a "name: value" line per column.
#include <windows.h>

#include "common/Utf8.h"
#include "journal/SystemLog.h"

namespace tolvarin {
namespace {

constexpr DWORD kDownloadEventId = 1;

class EventLog final : public ISystemLog {
 public:
  void Send(const SystemLogEntry& entry) override {
    std::string text = entry.message + "\r\n";
    for (const auto& [name, value] : entry.fields) text += "\r\n" + name + ": " + value;
    const std::wstring wide = Utf8ToWide(text);
    // Without the installer's registration the event still arrives; Windows then names the
    // source as unknown.
    HANDLE source = RegisterEventSourceW(nullptr, L"Tolvarin");
    if (!source) return;
    LPCWSTR strings[] = {wide.c_str()};
    (void)ReportEventW(source, entry.warning ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0,
                       kDownloadEventId, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
};

}  // namespace

std::unique_ptr<ISystemLog> CreatePlatformSystemLog(const std::string&) { return std::make_unique<EventLog>(); }

}  // namespace tolvarin
