// What the Windows Event Log is handed for an attempt, seen through calls of the test's own in
// place of RegisterEventSourceW, ReportEventW and DeregisterEventSource; the event's description
// formed from the message table as the Event Viewer forms it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TolvarinEvents.h"
#include "journal/SystemLog_win32.h"

namespace tolvarin {
namespace {

struct Report {
  HANDLE source;
  WORD type;
  WORD category;
  DWORD eventId;
  PSID user;
  std::vector<std::wstring> strings;
  DWORD dataSize;
  LPVOID data;
};

// What the event log did with its calls. The source handle is the address of a local: any value
// that is not null is a handle to the event log.
struct CallLog {
  int source = 0;
  bool registers = true;
  bool reportSucceeds = true;  // false: the log is full or gone
  std::vector<std::wstring> registered;  // "server|source"
  std::vector<Report> reports;
  std::vector<HANDLE> deregistered;

  EventLogCalls Calls() {
    EventLogCalls calls;
    calls.registerSource = [this](LPCWSTR server, LPCWSTR name) -> HANDLE {
      registered.push_back(std::wstring(server ? server : L"(local)") + L"|" + name);
      return registers ? &source : nullptr;
    };
    calls.report = [this](HANDLE handle, WORD type, WORD category, DWORD eventId, PSID user, WORD count,
                          DWORD dataSize, LPCWSTR* strings, LPVOID data) -> BOOL {
      reports.push_back({handle, type, category, eventId, user, {strings, strings + count}, dataSize, data});
      return reportSucceeds;
    };
    calls.deregister = [this](HANDLE handle) -> BOOL {
      deregistered.push_back(handle);
      return TRUE;
    };
    return calls;
  }
};

// The description the Event Viewer shows: the event id's message in the table that this test
// program carries (the programs' own, res/TolvarinEvents.mc), the event's strings put in.
std::wstring Description(DWORD eventId, const std::vector<std::wstring>& strings) {
  std::vector<DWORD_PTR> arguments;
  for (const std::wstring& s : strings) arguments.push_back(reinterpret_cast<DWORD_PTR>(s.c_str()));
  LPWSTR text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      GetModuleHandleW(nullptr), eventId, 0, reinterpret_cast<LPWSTR>(&text), 0,
      reinterpret_cast<va_list*>(arguments.data()));
  if (length == 0) return L"(no message " + std::to_wstring(eventId) + L": error " + std::to_wstring(GetLastError()) + L")";
  std::wstring description(text, length);
  LocalFree(text);
  return description;
}

TEST(EventLog, EachAttemptIsOneEventOfTheSourceTolvarinWithItsWholeText) {
  struct Case {
    SystemLogEntry entry;
    WORD type;
    std::wstring text;
  };
  const Case cases[] = {
      {{false,
        "Tolvarin download on COM3: complete, 2 of 2 records written to C:\\Daten\\Grünwald Süß.txt",
        {{"port", "COM3"}, {"target", "C:\\Daten\\Grünwald Süß.txt"}, {"memory deleted", "yes"}}},
       EVENTLOG_INFORMATION_TYPE,
       L"Tolvarin download on COM3: complete, 2 of 2 records written to C:\\Daten\\Grünwald Süß.txt\r\n"
       L"\r\nport: COM3\r\ntarget: C:\\Daten\\Grünwald Süß.txt\r\nmemory deleted: yes"},
      // A name beyond the 16-bit characters comes as its pair of halves; an insert's "%1" stays
      // as it is.
      {{true,
        "Tolvarin download on COM12: not complete, 1 of 5 records written to D:\\Ölmühle\\%1 🌾.txt",
        {{"outcome", "not complete"}, {"target", "D:\\Ölmühle\\%1 🌾.txt"}, {"export", "none"}}},
       EVENTLOG_WARNING_TYPE,
       L"Tolvarin download on COM12: not complete, 1 of 5 records written to D:\\Ölmühle\\%1 \xD83C\xDF3E.txt\r\n"
       L"\r\noutcome: not complete\r\ntarget: D:\\Ölmühle\\%1 \xD83C\xDF3E.txt\r\nexport: none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.message);
    CallLog log;
    CreateEventLog(log.Calls())->Send(c.entry);

    EXPECT_EQ(log.registered, std::vector<std::wstring>{L"(local)|Tolvarin"});
    ASSERT_EQ(log.reports.size(), 1u);
    const Report& r = log.reports[0];
    EXPECT_EQ(r.source, &log.source);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.category, 0);
    EXPECT_EQ(r.eventId, TOLVARIN_EVENT_DOWNLOAD);
    EXPECT_EQ(r.user, nullptr);
    EXPECT_EQ(r.strings, std::vector<std::wstring>{c.text});
    EXPECT_EQ(r.dataSize, 0u);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(log.deregistered, std::vector<HANDLE>{&log.source});
    // The Event Viewer's description is the text alone, without a note that it was not found.
    EXPECT_EQ(Description(r.eventId, r.strings), c.text);
  }
}

// A source that cannot be registered gets nothing; a registered one is let go whether its event
// was taken or not.
TEST(EventLog, NoEventWithoutASourceAndTheSourceLetGoAfterAFailedOne) {
  struct Case {
    bool registers;
    bool reportSucceeds;
    std::size_t reports;
    std::size_t deregistered;
  };
  const Case cases[] = {{false, true, 0, 0}, {true, false, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registers ? "the event not taken" : "no source");
    CallLog log;
    log.registers = c.registers;
    log.reportSucceeds = c.reportSucceeds;
    CreateEventLog(log.Calls())->Send({true, "Tolvarin download: not started", {{"outcome", "not started"}}});
    EXPECT_EQ(log.registered.size(), 1u);
    EXPECT_EQ(log.reports.size(), c.reports);
    EXPECT_EQ(log.deregistered.size(), c.deregistered);
  }
}

// The system's own calls take an event whether the source is registered or not. Under Wine they
// only trace what they were handed (tests/journal/CMakeLists.txt reads that trace).
TEST(EventLog, TheSystemsCallsTakeAnEvent) {
  CreatePlatformSystemLog()->Send({true, "Tolvarin download on COM7: not complete, Grünwald", {{"outcome", "not complete"}}});
  SUCCEED();
}

}  // namespace
}  // namespace tolvarin
