/*
 * Implements an in-process automation server that copies the small part of a spreadsheet
 * application's object model that an export uses, and keeps the cells as UTF-8 text in memory.
 * ApplicationObject shares a ServerState with WorkbooksObject. Workbooks.Add creates a
 * WorkbookObject with its own WorksheetObject and SheetCells, and ActiveSheet returns the sheet of
 * the workbook added last. Range parses a cell reference into a RangeObject that shares those
 * cells, and a put of Value writes into them. SaveAs passes the cells and the target path to the
 * SheetSaver given at creation. Each object looks up names in a case-insensitive table and answers
 * any call shape it does not expect with an error code.
 */
#include "export/SheetServer.h"

#include <algorithm>
#include <cwctype>
#include <span>
#include <utility>

#include "common/Utf8.h"
#include "export/TextRows.h"

namespace tolvarin {

// Counts stored cell slots, empty ones included, because PutCells pads rows with empty strings.
std::size_t SheetCells::CellCount() const {
  std::size_t count = 0;
  for (const auto& row : rows) count += row.size();
  return count;
}

// Trailing empty cells of each row are ignored. For example, the rows {"a", "", "b", ""} and {"x"}
// give 3.
int SheetCells::UsedColumns() const {
  std::size_t used = 0;
  for (const auto& row : rows) {
    std::size_t n = row.size();
    while (n > 0 && row[n - 1].empty()) --n;
    used = std::max(used, n);
  }
  return static_cast<int>(used);
}

namespace {

// One cell reference: optional '$', one to three letters, optional '$', a row number.
bool ParseCell(const std::wstring& text, std::size_t& pos, int& row, int& column) {
  if (pos < text.size() && text[pos] == L'$') ++pos;
  column = 0;
  int letters = 0;
  // Reads up to four letters so that a fourth letter makes the reference fail instead of staying
  // unread. Only ASCII letters count, so 'A'..'Z' map to 1..26 and "AB" gives 1*26+2 = 28.
  while (pos < text.size() && letters < 4 && std::iswalpha(static_cast<wint_t>(text[pos])) &&
         text[pos] < 0x80) {
    column = column * 26 + (std::towupper(static_cast<wint_t>(text[pos])) - L'A' + 1);
    ++pos;
    ++letters;
  }
  if (letters == 0 || letters > 3) return false;
  if (pos < text.size() && text[pos] == L'$') ++pos;
  row = 0;
  int digits = 0;
  // Stops after seven digits. An eighth digit stays unread, and the end check in ParseCellSpan, or
  // the next ParseCell, then rejects the reference.
  while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9' && digits < 7) {
    row = row * 10 + (text[pos] - L'0');
    ++pos;
    ++digits;
  }
  if (digits == 0) return false;
  return row >= 1 && row <= kSheetRows && column >= 1 && column <= kSheetColumns;
}

}  // namespace

// Accepts "B3", "$AA$10" or a two-corner span. The corners are normalised, so "C5:A1" gives rows 1
// to 5 and columns 1 to 3.
bool ParseCellSpan(const std::wstring& reference, CellSpan& span) {
  std::size_t pos = 0;
  int row1 = 0, column1 = 0;
  if (!ParseCell(reference, pos, row1, column1)) return false;
  int row2 = row1, column2 = column1;
  if (pos < reference.size() && reference[pos] == L':') {
    ++pos;
    if (!ParseCell(reference, pos, row2, column2)) return false;
  }
  // Anything left over, such as "A1 " or "A1:B2:C3", rejects the whole reference.
  if (pos != reference.size()) return false;
  span.firstRow = std::min(row1, row2);
  span.lastRow = std::max(row1, row2);
  span.firstColumn = std::min(column1, column2);
  span.lastColumn = std::max(column1, column2);
  return true;
}

namespace {

// The numbers start at 1 and are unique across every object, so an id from one object's table
// never matches another object's member.
enum MemberId : DispId {
  kVisible = 1,
  kWorkbooks,
  kActiveSheet,
  kQuit,
  kAdd,
  kRange,
  kSaveAs,
  kValue,
  kNumberFormat,
};

struct Member {
  const wchar_t* name;
  DispId id;
};

// Compares one character at a time without regard to case. The final check also requires both
// names to end together, so "Range" does not match "Ranges".
bool SameName(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  }
  return *a == *b;
}

// A server object: a fixed table of members, looked up by name without regard to case as
// automation names are.
class ServerObject : public IAutomationObject {
 public:
  // Linear search through the small fixed table of the concrete object.
  HResult GetIDsOfNames(const wchar_t* name, DispId* id) override {
    if (!name || !id) return hr::InvalidArg;
    for (const Member& member : Members()) {
      if (SameName(member.name, name)) {
        *id = member.id;
        return hr::Ok;
      }
    }
    return hr::UnknownName;
  }

 protected:
  virtual std::span<const Member> Members() const = 0;

  // The value of a property put: the one argument, named as the value being put.
  static const Variant* PutValue(const DispParams& params) {
    if (params.argCount != 1 || !params.args || params.namedArgCount != 1 || !params.namedArgs ||
        params.namedArgs[0] != DispIdPropertyPut) {
      return nullptr;
    }
    return &params.args[0];
  }
  // A caller that passes no result pointer simply gets no value back.
  static void SetResult(Variant* result, Variant value) {
    if (result) *result = std::move(value);
  }
};

class RangeObject final : public ServerObject {
 public:
  RangeObject(std::shared_ptr<SheetCells> cells, CellSpan span) : m_cells(std::move(cells)), m_span(span) {}

  // Only property puts are accepted, so reading Value or NumberFormat fails with MemberNotFound.
  HResult Invoke(DispId id, unsigned short callType, DispParams& params, Variant*) override {
    if (callType != DispatchPropertyPut) return hr::MemberNotFound;
    const Variant* value = PutValue(params);
    if (!value) return hr::BadParamCount;
    if (id == kNumberFormat) {
      // Every cell of this sheet is text already; the text format is the only one it knows.
      if (value->Type() != VariantType::Text) return hr::TypeMismatch;
      return value->Text() == L"@" ? hr::Ok : hr::InvalidArg;
    }
    if (id == kValue) return PutCells(*value);
    return hr::MemberNotFound;
  }

 protected:
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {{L"Value", kValue}, {L"NumberFormat", kNumberFormat}};
    return kMembers;
  }

 private:
  // Every array element is type-checked before any cell is written, so a mismatch leaves the sheet
  // unchanged. An array must match the span's size exactly, for example 2 rows and 2 columns for
  // "B2:C3".
  HResult PutCells(const Variant& value) {
    const int rows = m_span.lastRow - m_span.firstRow + 1;
    const int columns = m_span.lastColumn - m_span.firstColumn + 1;
    const VariantArray* array = nullptr;
    if (value.Type() == VariantType::Array) {
      array = value.Array().get();
      if (!array || array->Rows() != rows || array->Columns() != columns) return hr::InvalidArg;
      for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
          VariantType type = array->At(r, c).Type();
          if (type != VariantType::Text && type != VariantType::Empty) return hr::TypeMismatch;
        }
      }
    } else if (value.Type() != VariantType::Text && value.Type() != VariantType::Empty) {
      return hr::TypeMismatch;
    }
    auto& sheetRows = m_cells->rows;
    // Grows the sheet only as far as this span needs, so rows can differ in length. For example,
    // "B2:C3" on an empty sheet gives three rows, and rows 2 and 3 hold three cells each.
    if (sheetRows.size() < static_cast<std::size_t>(m_span.lastRow)) sheetRows.resize(m_span.lastRow);
    for (int r = 0; r < rows; ++r) {
      auto& row = sheetRows[m_span.firstRow - 1 + r];
      if (row.size() < static_cast<std::size_t>(m_span.lastColumn)) row.resize(m_span.lastColumn);
      for (int c = 0; c < columns; ++c) {
        // A single value, not an array, is written to every cell of the span.
        const Variant& cell = array ? array->At(r + 1, c + 1) : value;
        std::string& text = row[m_span.firstColumn - 1 + c];
        // Clearing first replaces the cell's old text instead of appending to it.
        text.clear();
        AppendUtf8(text, cell.Text(), Utf8For::Xml);  // the sheet file is XML
      }
    }
    return hr::Ok;
  }

  std::shared_ptr<SheetCells> m_cells;
  CellSpan m_span;
};

class WorksheetObject final : public ServerObject {
 public:
  // The saver is stored and used only by SaveAs.
  explicit WorksheetObject(SheetSaver saver) : m_saver(std::move(saver)) {}

  HResult Invoke(DispId id, unsigned short callType, DispParams& params, Variant* result) override {
    if (id == kRange) {
      // Tested as a bit mask, so a call flagged both as a get and as a method is accepted.
      if (!(callType & DispatchPropertyGet)) return hr::MemberNotFound;
      if (params.argCount != 1 || !params.args) return hr::BadParamCount;
      if (params.args[0].Type() != VariantType::Text) return hr::TypeMismatch;
      CellSpan span;
      if (!ParseCellSpan(params.args[0].Text(), span)) return hr::BadRange;
      SetResult(result, Variant(std::shared_ptr<IAutomationObject>(std::make_shared<RangeObject>(m_cells, span))));
      return hr::Ok;
    }
    if (id == kSaveAs) {
      if (!(callType & DispatchMethod)) return hr::MemberNotFound;
      if (params.argCount != 1 || !params.args) return hr::BadParamCount;
      // An empty path is rejected before the saver is called.
      if (params.args[0].Type() != VariantType::Text || params.args[0].Text().empty()) return hr::TypeMismatch;
      if (!m_saver) return hr::Fail;
      // The saver's code is returned as it is, and the result is Empty on success and on failure
      // alike.
      HResult code = m_saver(*m_cells, params.args[0].Text());
      SetResult(result, Variant());
      return code;
    }
    return hr::MemberNotFound;
  }

 protected:
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {{L"Range", kRange}, {L"SaveAs", kSaveAs}};
    return kMembers;
  }

 private:
  SheetSaver m_saver;
  // Each worksheet owns its own cells. Range objects share them through the shared pointer, so a
  // range keeps them alive after its workbook is dropped.
  std::shared_ptr<SheetCells> m_cells = std::make_shared<SheetCells>();
};

// A workbook of one worksheet; the export reaches the sheet through the application.
class WorkbookObject final : public ServerObject {
 public:
  // The sheet is a public field so that ApplicationObject can return it as ActiveSheet. The
  // workbook itself exposes no members.
  explicit WorkbookObject(SheetSaver saver) : sheet(std::make_shared<WorksheetObject>(std::move(saver))) {}
  HResult Invoke(DispId, unsigned short, DispParams&, Variant*) override { return hr::MemberNotFound; }
  std::shared_ptr<WorksheetObject> sheet;

 protected:
  std::span<const Member> Members() const override { return {}; }
};

// Shared by the application and its Workbooks collection. The vector keeps every added workbook
// alive until Quit.
struct ServerState {
  SheetSaver saver;
  std::vector<std::shared_ptr<WorkbookObject>> workbooks;
  std::int32_t visible = 0;
};

class WorkbooksObject final : public ServerObject {
 public:
  explicit WorkbooksObject(std::shared_ptr<ServerState> state) : m_state(std::move(state)) {}

  HResult Invoke(DispId id, unsigned short callType, DispParams& params, Variant* result) override {
    if (id != kAdd) return hr::MemberNotFound;
    // Read as a property or called as a method, as automation clients do either.
    if (!(callType & (DispatchMethod | DispatchPropertyGet))) return hr::MemberNotFound;
    if (params.argCount != 0) return hr::BadParamCount;
    // Each Add appends a new, empty workbook, and earlier ones stay. ActiveSheet always follows
    // the newest one.
    auto workbook = std::make_shared<WorkbookObject>(m_state->saver);
    m_state->workbooks.push_back(workbook);
    SetResult(result, Variant(std::shared_ptr<IAutomationObject>(workbook)));
    return hr::Ok;
  }

 protected:
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {{L"Add", kAdd}};
    return kMembers;
  }

 private:
  std::shared_ptr<ServerState> m_state;
};

class ApplicationObject final : public ServerObject {
 public:
  explicit ApplicationObject(SheetSaver saver) : m_state(std::make_shared<ServerState>()) {
    m_state->saver = std::move(saver);
    m_workbooks = std::make_shared<WorkbooksObject>(m_state);
  }

  HResult Invoke(DispId id, unsigned short callType, DispParams& params, Variant* result) override {
    switch (id) {
      case kVisible:
        if (callType == DispatchPropertyPut) {
          const Variant* value = PutValue(params);
          if (!value) return hr::BadParamCount;
          if (value->Type() != VariantType::Int32) return hr::TypeMismatch;
          // The value is only stored and can be read back, nothing else.
          m_state->visible = value->Int();
          return hr::Ok;
        }
        if (!(callType & DispatchPropertyGet) || params.argCount != 0) return hr::MemberNotFound;
        SetResult(result, Variant(m_state->visible));
        return hr::Ok;
      case kWorkbooks:
        if (!(callType & DispatchPropertyGet)) return hr::MemberNotFound;
        if (params.argCount != 0) return hr::BadParamCount;
        SetResult(result, Variant(std::shared_ptr<IAutomationObject>(m_workbooks)));
        return hr::Ok;
      case kActiveSheet:
        if (!(callType & DispatchPropertyGet)) return hr::MemberNotFound;
        if (params.argCount != 0) return hr::BadParamCount;
        // Fails before the first Add and after Quit, when no workbook exists.
        if (m_state->workbooks.empty()) return hr::Fail;
        SetResult(result, Variant(std::shared_ptr<IAutomationObject>(m_state->workbooks.back()->sheet)));
        return hr::Ok;
      case kQuit:
        if (!(callType & DispatchMethod)) return hr::MemberNotFound;
        if (params.argCount != 0) return hr::BadParamCount;
        // Drops the server's references only. Objects a caller still holds stay usable through
        // their shared pointers.
        m_state->workbooks.clear();
        SetResult(result, Variant());
        return hr::Ok;
      default:
        return hr::MemberNotFound;
    }
  }

 protected:
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {
        {L"Visible", kVisible}, {L"Workbooks", kWorkbooks}, {L"ActiveSheet", kActiveSheet}, {L"Quit", kQuit}};
    return kMembers;
  }

 private:
  std::shared_ptr<ServerState> m_state;
  std::shared_ptr<WorkbooksObject> m_workbooks;
};

}  // namespace

// The application object is the root: every other object is reached through its members.
std::shared_ptr<IAutomationObject> CreateSheetServer(SheetSaver saver) {
  return std::make_shared<ApplicationObject>(std::move(saver));
}

}  // namespace tolvarin
