// The Windows Event Log, source "Tolvarin" (registered by the installer under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Tolvarin, whose EventMessageFile is
// a program carrying the message table of res/TolvarinEvents.mc). The event's one string is the
// summary and a "name: value" line per column; the table's message is that string alone.
#include "journal/SystemLog_win32.h"

#include <utility>

#include "TolvarinEvents.h"
#include "common/Utf8.h"

namespace tolvarin {
namespace {

class EventLog final : public ISystemLog {
 public:
  explicit EventLog(EventLogCalls calls) : m_calls(std::move(calls)) {}

  void Send(const SystemLogEntry& entry) override {
    std::string text = entry.message + "\r\n";
    for (const auto& [name, value] : entry.fields) text += "\r\n" + name + ": " + value;
    const std::wstring wide = Utf8ToWide(text);
    // Without the installer's registration the event still arrives; Windows then names the
    // source as unknown and finds no description.
    HANDLE source = m_calls.registerSource(nullptr, L"Tolvarin");
    if (!source) return;
    LPCWSTR strings[] = {wide.c_str()};
    (void)m_calls.report(source, entry.warning ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0,
                         TOLVARIN_EVENT_DOWNLOAD, nullptr, 1, 0, strings, nullptr);
    m_calls.deregister(source);
  }

 private:
  EventLogCalls m_calls;
};

}  // namespace

std::unique_ptr<ISystemLog> CreateEventLog(EventLogCalls calls) { return std::make_unique<EventLog>(std::move(calls)); }

std::unique_ptr<ISystemLog> CreatePlatformSystemLog(const std::string&) { return CreateEventLog({}); }

}  // namespace tolvarin
