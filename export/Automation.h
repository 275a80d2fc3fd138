// Late-bound automation of a spreadsheet program: objects whose members are looked up by name
// and invoked with variant arguments, in the shape of OLE Automation's IDispatch.
// Windows: COM and the installed Excel (Automation_win32.cpp).
// Linux: our own in-process server (SheetServer) that has LibreOffice write the workbook
// (Automation_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tolvarin {

// A result code: negative means failure. The values are those of COM, so that a failure reads
// the same on every platform.
using HResult = std::int32_t;
using DispId = std::int32_t;

// The call types of Invoke. (The Windows headers define the usual upper-case names as macros,
// hence names of our own.)
enum CallType : unsigned short {
  DispatchMethod = 1,
  DispatchPropertyGet = 2,
  DispatchPropertyPut = 4,
};
// The one named argument of a property put: the value being put.
inline constexpr DispId DispIdPropertyPut = -3;

namespace hr {
inline constexpr HResult Ok = 0;
inline constexpr HResult Fail = static_cast<HResult>(0x80004005);            // E_FAIL
inline constexpr HResult InvalidArg = static_cast<HResult>(0x80070057);      // E_INVALIDARG
inline constexpr HResult OutOfMemory = static_cast<HResult>(0x8007000E);     // E_OUTOFMEMORY
inline constexpr HResult MemberNotFound = static_cast<HResult>(0x80020003);  // DISP_E_MEMBERNOTFOUND
inline constexpr HResult TypeMismatch = static_cast<HResult>(0x80020005);    // DISP_E_TYPEMISMATCH
inline constexpr HResult UnknownName = static_cast<HResult>(0x80020006);     // DISP_E_UNKNOWNNAME
inline constexpr HResult BadParamCount = static_cast<HResult>(0x8002000E);   // DISP_E_BADPARAMCOUNT
inline constexpr HResult ClassString = static_cast<HResult>(0x800401F3);     // CO_E_CLASSSTRING
inline constexpr HResult ClassNotRegistered = static_cast<HResult>(0x80040154);  // REGDB_E_CLASSNOTREG
// What Excel answers for a range it cannot address.
inline constexpr HResult BadRange = static_cast<HResult>(0x800A03EC);
}  // namespace hr

class IAutomationObject;
class VariantArray;

enum class VariantType : std::uint16_t {
  Empty = 0,
  Int32 = 3,
  Text = 8,
  Object = 9,
  Array = 0x200C,  // a two-dimensional array of variants
};

// A value passed to or returned from a member: empty, a 32-bit integer, a text, an object or a
// two-dimensional array of values. Copies of an object or an array refer to the same one.
class Variant {
 public:
  Variant() = default;
  explicit Variant(std::int32_t value) : m_value(value) {}
  explicit Variant(std::wstring text) : m_value(std::move(text)) {}
  explicit Variant(const wchar_t* text) : m_value(std::wstring(text)) {}
  explicit Variant(std::shared_ptr<IAutomationObject> object) : m_value(std::move(object)) {}
  explicit Variant(std::shared_ptr<VariantArray> array) : m_value(std::move(array)) {}

  VariantType Type() const {
    static constexpr VariantType kTypes[] = {VariantType::Empty, VariantType::Int32, VariantType::Text,
                                             VariantType::Object, VariantType::Array};
    return kTypes[m_value.index()];
  }
  bool IsEmpty() const { return Type() == VariantType::Empty; }
  // The value; a neutral one (0, empty text, null) when the variant holds another type.
  std::int32_t Int() const;
  const std::wstring& Text() const;
  const std::shared_ptr<IAutomationObject>& Object() const;
  const std::shared_ptr<VariantArray>& Array() const;
  // Back to empty; releases an object or array held.
  void Clear() { m_value = std::monostate{}; }

 private:
  std::variant<std::monostate, std::int32_t, std::wstring, std::shared_ptr<IAutomationObject>,
               std::shared_ptr<VariantArray>>
      m_value;
};

// Rows x columns values, both indices starting at 1.
class VariantArray {
 public:
  VariantArray(int rows, int columns)
      : m_rows(rows > 0 ? rows : 0),
        m_columns(columns > 0 ? columns : 0),
        m_cells(static_cast<std::size_t>(m_rows) * static_cast<std::size_t>(m_columns)) {}
  int Rows() const { return m_rows; }
  int Columns() const { return m_columns; }
  bool Contains(int row, int column) const {
    return row >= 1 && row <= m_rows && column >= 1 && column <= m_columns;
  }
  // The element at (row, column); the indices must lie within the array.
  Variant& At(int row, int column) { return m_cells[Index(row, column)]; }
  const Variant& At(int row, int column) const { return m_cells[Index(row, column)]; }

 private:
  std::size_t Index(int row, int column) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(m_columns) +
           static_cast<std::size_t>(column - 1);
  }
  int m_rows;
  int m_columns;
  std::vector<Variant> m_cells;
};

// The arguments of one invocation.
struct DispParams {
  Variant* args = nullptr;  // the member's arguments, last first
  unsigned argCount = 0;
  unsigned allocated = 0;   // elements behind args (AutoWrap keeps one spare)
  const DispId* namedArgs = nullptr;
  unsigned namedArgCount = 0;
};

// An automation object: members are found by name and invoked with variant arguments.
class IAutomationObject {
 public:
  virtual ~IAutomationObject() = default;
  // The member's id, or a failure code (UnknownName) when the object has no such member.
  virtual HResult GetIDsOfNames(const wchar_t* name, DispId* id) = 0;
  // Calls the member with one of the call types. result, when not null, receives its value.
  virtual HResult Invoke(DispId id, unsigned short callType, DispParams& params, Variant* result) = 0;
};

// An automation class, found by its program id.
struct ClassId {
  std::uint8_t bytes[16] = {};
};

// The platform's automation: whether the spreadsheet program is there, the thread set-up, and
// the creation of its application object.
class IAutomationHost {
 public:
  virtual ~IAutomationHost() = default;
  // The spreadsheet program is installed.
  virtual bool DetectExcel() = 0;
  // The warning when an export is wanted but DetectExcel found nothing: it names the program
  // that this platform exports with.
  virtual const wchar_t* MissingProgramText() = 0;
  // Prepares the calling thread for automation calls, and ends that again.
  virtual void InitializeThread() = 0;
  virtual void UninitializeThread() = 0;
  // The class registered under a program id such as "Excel.Application".
  virtual HResult ClassFromProgId(const wchar_t* progId, ClassId* classId) = 0;
  // A new application object of that class.
  virtual HResult CreateInstance(const ClassId& classId, std::shared_ptr<IAutomationObject>* object) = 0;
};

std::unique_ptr<IAutomationHost> CreatePlatformAutomation();

inline std::int32_t Variant::Int() const {
  const auto* value = std::get_if<std::int32_t>(&m_value);
  return value ? *value : 0;
}
inline const std::wstring& Variant::Text() const {
  static const std::wstring kNone;
  const auto* value = std::get_if<std::wstring>(&m_value);
  return value ? *value : kNone;
}
inline const std::shared_ptr<IAutomationObject>& Variant::Object() const {
  static const std::shared_ptr<IAutomationObject> kNone;
  const auto* value = std::get_if<std::shared_ptr<IAutomationObject>>(&m_value);
  return value ? *value : kNone;
}
inline const std::shared_ptr<VariantArray>& Variant::Array() const {
  static const std::shared_ptr<VariantArray> kNone;
  const auto* value = std::get_if<std::shared_ptr<VariantArray>>(&m_value);
  return value ? *value : kNone;
}

}  // namespace tolvarin
