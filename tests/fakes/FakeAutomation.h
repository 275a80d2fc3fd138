// Automation for tests: a host that reports whether a spreadsheet program is installed and
// creates a recording stand-in for Excel, whose objects log every call they receive.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "export/Automation.h"

namespace tolvarin::test {

// One member call as the object received it.
struct AutomationCall {
  std::wstring object;  // Application, Workbooks, Workbook, Worksheet or Range
  std::wstring member;
  unsigned short callType = 0;
  std::vector<Variant> args;  // as received: last argument first
  std::vector<DispId> named;
  unsigned allocated = 0;     // elements of the argument array
  bool wantsResult = false;
};

// What the stand-in saw, shared by its objects and the host.
struct AutomationCallLog {
  // In order: "InitializeThread", "ClassFromProgId <id>", "CreateInstance", "put Range.Value",
  // "get Application.Workbooks", "call Worksheet.SaveAs", "release Range", "UninitializeThread".
  std::vector<std::wstring> log;
  std::vector<AutomationCall> calls;
  // Members whose invocation fails, with the code they give.
  std::map<std::wstring, HResult> failing;

  // The calls of one member, in order; valid until the next call.
  std::vector<const AutomationCall*> CallsOf(const std::wstring& member) const {
    std::vector<const AutomationCall*> found;
    for (const auto& call : calls) {
      if (call.member == member) found.push_back(&call);
    }
    return found;
  }
};

// An object of the stand-in: knows the members of its kind, records each call and hands out
// new objects for Workbooks, Add, ActiveSheet and Range.
class RecordingObject final : public IAutomationObject {
 public:
  RecordingObject(std::shared_ptr<AutomationCallLog> callLog, std::wstring kind)
      : m_callLog(std::move(callLog)), m_kind(std::move(kind)) {}
  ~RecordingObject() override { m_callLog->log.push_back(L"release " + m_kind); }
  RecordingObject(const RecordingObject&) = delete;
  RecordingObject& operator=(const RecordingObject&) = delete;

  HResult GetIDsOfNames(const wchar_t* name, DispId* id) override {
    const auto& members = Members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i] == name) {
        *id = static_cast<DispId>(100 + i);
        return hr::Ok;
      }
    }
    return hr::UnknownName;
  }

  HResult Invoke(DispId id, unsigned short callType, DispParams& params, Variant* result) override {
    const auto& members = Members();
    std::size_t index = static_cast<std::size_t>(id - 100);
    if (id < 100 || index >= members.size()) return hr::MemberNotFound;
    AutomationCall call;
    call.object = m_kind;
    call.member = members[index];
    call.callType = callType;
    call.args.assign(params.args, params.args + params.argCount);
    call.named.assign(params.namedArgs, params.namedArgs + params.namedArgCount);
    call.allocated = params.allocated;
    call.wantsResult = result != nullptr;
    const wchar_t* verb = callType == DispatchPropertyPut ? L"put " : callType == DispatchPropertyGet ? L"get " : L"call ";
    m_callLog->log.push_back(verb + m_kind + L"." + call.member);
    m_callLog->calls.push_back(call);
    if (auto failing = m_callLog->failing.find(call.member); failing != m_callLog->failing.end()) {
      return failing->second;
    }
    static const std::map<std::wstring, std::wstring> kHandsOut = {
        {L"Workbooks", L"Workbooks"}, {L"Add", L"Workbook"}, {L"ActiveSheet", L"Worksheet"}, {L"Range", L"Range"}};
    if (auto out = kHandsOut.find(call.member); out != kHandsOut.end() && result) {
      *result = Variant(std::shared_ptr<IAutomationObject>(std::make_shared<RecordingObject>(m_callLog, out->second)));
    }
    return hr::Ok;
  }

 private:
  // The members of this kind of object; a member's id is 100 + its place here.
  const std::vector<std::wstring>& Members() const {
    static const std::map<std::wstring, std::vector<std::wstring>> kMembers = {
        {L"Application", {L"Visible", L"Workbooks", L"ActiveSheet", L"Quit"}},
        {L"Workbooks", {L"Add"}},
        {L"Workbook", {}},
        {L"Worksheet", {L"Range", L"SaveAs"}},
        {L"Range", {L"Value", L"NumberFormat"}},
    };
    return kMembers.at(m_kind);
  }

  std::shared_ptr<AutomationCallLog> m_callLog;
  std::wstring m_kind;
};

class FakeAutomationHost final : public IAutomationHost {
 public:
  bool installed = false;
  HResult classResult = hr::Ok;   // of ClassFromProgId
  HResult createResult = hr::Ok;  // of CreateInstance
  std::shared_ptr<AutomationCallLog> callLog = std::make_shared<AutomationCallLog>();

  bool DetectExcel() override { return installed; }
  const wchar_t* MissingProgramText() override { return L"Kein Tabellenprogramm!"; }
  void InitializeThread() override { callLog->log.push_back(L"InitializeThread"); }
  void UninitializeThread() override { callLog->log.push_back(L"UninitializeThread"); }
  HResult ClassFromProgId(const wchar_t* progId, ClassId* classId) override {
    callLog->log.push_back(std::wstring(L"ClassFromProgId ") + progId);
    if (classResult >= 0) classId->bytes[0] = 0x42;
    return classResult;
  }
  HResult CreateInstance(const ClassId& classId, std::shared_ptr<IAutomationObject>* object) override {
    callLog->log.push_back(L"CreateInstance");
    if (createResult < 0) return createResult;
    if (classId.bytes[0] != 0x42) return hr::ClassNotRegistered;
    *object = std::make_shared<RecordingObject>(callLog, L"Application");
    return createResult;
  }
};

}  // namespace tolvarin::test
