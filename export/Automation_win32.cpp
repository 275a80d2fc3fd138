// Windows automation: COM, and Excel as an out-of-process automation server.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "export/Automation.h"

namespace tolvarin {
namespace {

// One IDispatch reference of ours, released with the object.
class ComObject final : public IAutomationObject {
 public:
  // Takes over a reference the caller already holds, with no AddRef here. Every construction must
  // therefore pass a counted reference, which the destructor releases.
  explicit ComObject(IDispatch* dispatch) : m_dispatch(dispatch) {}  // takes over the reference
  ~ComObject() override { m_dispatch->Release(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // The pointer stays owned by this object, so a caller that keeps it elsewhere must AddRef it
  // first, as ToVariant does.
  IDispatch* Dispatch() const { return m_dispatch; }

  HResult GetIDsOfNames(const wchar_t* name, DispId* id) override {
    if (!name || !id) return E_INVALIDARG;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID found = 0;
    // Looks up one name with the user's default locale. found is written to id even when the
    // lookup fails, so callers must check the returned code.
    HRESULT code = m_dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &found);
    *id = found;
    return code;
  }

  HResult Invoke(DispId id, unsigned short callType, DispParams& params, Variant* result) override;

 private:
  // Never null: CreateInstance and FromVariant construct a ComObject only from a non-null pointer.
  IDispatch* m_dispatch;
};

// Our value as a VARIANT that owns what it holds (a BSTR, a SAFEARRAY, an object reference):
// VariantClear frees it.
HRESULT ToVariant(const Variant& value, VARIANT& out) {
  // Initialising first means every early return leaves out as VT_EMPTY, which VariantClear
  // accepts. The Empty case returns it just like that.
  VariantInit(&out);
  switch (value.Type()) {
    case VariantType::Empty:
      return S_OK;
    case VariantType::Int32:
      out.vt = VT_I4;
      out.lVal = value.Int();
      return S_OK;
    case VariantType::Text: {
      const std::wstring& text = value.Text();
      // The explicit length keeps embedded null characters of the text in the BSTR.
      BSTR string = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!string) return E_OUTOFMEMORY;
      out.vt = VT_BSTR;
      out.bstrVal = string;
      return S_OK;
    }
    case VariantType::Object: {
      // Only objects that came from COM can go back to it.
      auto* object = dynamic_cast<ComObject*>(value.Object().get());
      if (!object) return E_INVALIDARG;
      // The VARIANT gets its own reference, which VariantClear releases, while this ComObject
      // keeps the one it holds.
      object->Dispatch()->AddRef();
      out.vt = VT_DISPATCH;
      out.pdispVal = object->Dispatch();
      return S_OK;
    }
    case VariantType::Array: {
      const VariantArray* array = value.Array().get();
      if (!array) return E_INVALIDARG;
      // Two dimensions, both starting at 1, so a 3×2 array is indexed (1..3, 1..2), the same way
      // VariantArray::At is.
      SAFEARRAYBOUND bounds[2];
      bounds[0].cElements = static_cast<ULONG>(array->Rows());
      bounds[0].lLbound = 1;
      bounds[1].cElements = static_cast<ULONG>(array->Columns());
      bounds[1].lLbound = 1;
      SAFEARRAY* safeArray = SafeArrayCreate(VT_VARIANT, 2, bounds);
      if (!safeArray) return E_OUTOFMEMORY;
      for (int r = 1; r <= array->Rows(); ++r) {
        for (int c = 1; c <= array->Columns(); ++c) {
          VARIANT element;
          // Elements are converted recursively, so an element holding an array becomes a nested
          // SAFEARRAY. The local copy is cleared whether or not the put succeeded.
          HRESULT code = ToVariant(array->At(r, c), element);
          // Indices in the order of the bounds given to SafeArrayCreate: row, then column.
          LONG index[2] = {r, c};
          if (SUCCEEDED(code)) code = SafeArrayPutElement(safeArray, index, &element);  // stores a copy
          VariantClear(&element);
          if (FAILED(code)) {
            // Destroying the partly filled array also frees the elements already stored in it, and
            // out stays VT_EMPTY.
            SafeArrayDestroy(safeArray);
            return code;
          }
        }
      }
      out.vt = VT_ARRAY | VT_VARIANT;
      out.parray = safeArray;
      return S_OK;
    }
  }
  // Reached only for a type value that none of the cases above handles.
  return E_INVALIDARG;
}

// A member's value as ours; the VARIANT keeps what it owns (the caller clears it).
Variant FromVariant(const VARIANT& value) {
  // Only these five types are mapped. Any other type, VT_EMPTY, VT_R8 or an array among them,
  // becomes an empty Variant.
  switch (value.vt) {
    case VT_DISPATCH:
      if (!value.pdispVal) return Variant();
      // The wrapper needs a reference of its own, because the VARIANT's reference is released when
      // the caller clears it.
      value.pdispVal->AddRef();
      return Variant(std::shared_ptr<IAutomationObject>(std::make_shared<ComObject>(value.pdispVal)));
    case VT_I4:
      return Variant(static_cast<std::int32_t>(value.lVal));
    case VT_I2:
      return Variant(static_cast<std::int32_t>(value.iVal));
    case VT_BOOL:
      // VARIANT_TRUE is -1, and any nonzero value maps to 1.
      return Variant(static_cast<std::int32_t>(value.boolVal != VARIANT_FALSE ? 1 : 0));
    case VT_BSTR:
      // A null BSTR counts as the empty string in automation, so it becomes empty text rather than
      // Empty.
      return value.bstrVal ? Variant(std::wstring(value.bstrVal, SysStringLen(value.bstrVal))) : Variant(L"");
    default:
      return Variant();
  }
}

HResult ComObject::Invoke(DispId id, unsigned short callType, DispParams& params, Variant* result) {
  // As many VARIANTs as the caller allocated, at least one: the array always exists.
  std::vector<VARIANT> args(std::max<std::size_t>(params.argCount + 1u, params.allocated));
  for (VARIANT& arg : args) VariantInit(&arg);
  HRESULT code = S_OK;
  // Copied index for index, so params.args[0] becomes rgvarg[0], which the IDispatch convention
  // treats as the last positional argument. Conversion stops at the first failure, and every slot
  // is cleared below because all of them were initialised.
  for (unsigned i = 0; i < params.argCount && SUCCEEDED(code); ++i) code = ToVariant(params.args[i], args[i]);
  if (SUCCEEDED(code)) {
    std::vector<DISPID> named(params.namedArgs, params.namedArgs + params.namedArgCount);
    DISPPARAMS call;
    call.rgvarg = args.data();
    call.rgdispidNamedArgs = named.empty() ? nullptr : named.data();
    call.cArgs = params.argCount;
    call.cNamedArgs = static_cast<UINT>(named.size());
    VARIANT out;
    VariantInit(&out);
    // A result VARIANT is passed only when the caller wants one. Exception details and the index
    // of a bad argument are not requested.
    code = m_dispatch->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, callType, &call, result ? &out : nullptr,
                              nullptr, nullptr);
    if (result) *result = SUCCEEDED(code) ? FromVariant(out) : Variant();
    // FromVariant took its own references, so clearing releases the ones that out owns.
    VariantClear(&out);
  }
  for (VARIANT& arg : args) VariantClear(&arg);
  return code;
}

// Excel's entry among the application paths: installed when the key holds its default
// (unnamed) value, of whatever type and content.
bool ExcelInAppPaths() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Excel.exe", 0,
                    KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  bool installed = false;
  // Reads the values by index until RegEnumValueW returns anything other than success, which is
  // usually ERROR_NO_MORE_ITEMS.
  for (DWORD index = 0;; ++index) {
    DWORD nameCapacity = 64;  // characters
    DWORD dataCapacity = 64;  // bytes
    LONG status;
    for (;;) {
      std::unique_ptr<wchar_t[]> name(new (std::nothrow) wchar_t[nameCapacity]);
      // A value may report zero data bytes, so at least one byte is allocated.
      std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[dataCapacity > 0 ? dataCapacity : 1]);
      if (!name || !data) {
        status = ERROR_OUTOFMEMORY;
        break;
      }
      DWORD nameLength = nameCapacity;
      DWORD dataLength = dataCapacity;
      status = RegEnumValueW(key, index, name.get(), &nameLength, nullptr, nullptr, data.get(), &dataLength);
      if (status == ERROR_MORE_DATA) {
        // The buffers grow and the same index is read again. The name capacity roughly doubles,
        // and the data capacity takes the size that was reported.
        nameCapacity = nameLength * 2 + 4;
        dataCapacity = dataLength;
        continue;
      }
      // An empty name is the key's unnamed default value.
      if (status == ERROR_SUCCESS && name[0] == L'\0') installed = true;
      break;
    }
    if (status != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return installed;
}

class ComHost final : public IAutomationHost {
 public:
  bool DetectExcel() override { return ExcelInAppPaths(); }
  const wchar_t* MissingProgramText() override { return L"Microsoft Excel ist nicht installiert!"; }

  // Must be paired with UninitializeThread on the same thread, because the flag is thread_local.
  void InitializeThread() override {
    // A thread already in another apartment must not be uninitialised by us.
    t_initialized = SUCCEEDED(CoInitialize(nullptr));
  }
  void UninitializeThread() override {
    if (t_initialized) CoUninitialize();
    t_initialized = false;
  }

  HResult ClassFromProgId(const wchar_t* progId, ClassId* classId) override {
    if (!progId || !classId) return E_INVALIDARG;
    CLSID clsid;
    HRESULT code = CLSIDFromProgID(progId, &clsid);
    // ClassId has the size of a CLSID, as the static_assert below checks, so the bytes are copied
    // as they are.
    if (SUCCEEDED(code)) std::memcpy(classId->bytes, &clsid, sizeof clsid);
    return code;
  }

  HResult CreateInstance(const ClassId& classId, std::shared_ptr<IAutomationObject>* object) override {
    if (!object) return E_INVALIDARG;
    CLSID clsid;
    std::memcpy(&clsid, classId.bytes, sizeof clsid);
    IDispatch* dispatch = nullptr;
    // CLSCTX_LOCAL_SERVER runs the server in its own process, and only IDispatch is requested.
    HRESULT code = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                    reinterpret_cast<void**>(&dispatch));
    if (FAILED(code)) return code;
    if (!dispatch) return E_NOINTERFACE;
    *object = std::make_shared<ComObject>(dispatch);
    return code;
  }

 private:
  static thread_local bool t_initialized;
};

thread_local bool ComHost::t_initialized = false;

static_assert(sizeof(ClassId) == sizeof(CLSID));

}  // namespace

std::unique_ptr<IAutomationHost> CreatePlatformAutomation() { return std::make_unique<ComHost>(); }

}  // namespace tolvarin
