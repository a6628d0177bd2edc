// The recording fake server as a real in-process COM server, for the Windows program's tests:
// registered with regsvr32 under the session's class identifier, it answers the converter's
// object model through a hand-written IDispatch (no type library) and writes the fake's log, a
// line at a time, to the file named by MHC_RECORDING_LOG. MHC_RECORDING_FAIL names members to
// fail, as "Kind.Name=description" entries separated by ';' (e.g. "Session.Login=Not signed
// in").
#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "groupware/dispatch.h"
#include "groupware/variant.h"
#include "tests/fake/recording_server.h"

namespace {

// {DD1C0249-5767-4AF9-8275-DB5810C09347}
constexpr CLSID kSessionClsid = {
    0xdd1c0249, 0x5767, 0x4af9, {0x82, 0x75, 0xdb, 0x58, 0x10, 0xc0, 0x93, 0x47}};
constexpr char kSessionClsidText[] = "{DD1C0249-5767-4AF9-8275-DB5810C09347}";
constexpr char kProgId[] = "TarvikGroupWareSession";

HINSTANCE module_instance = nullptr;
LONG live_objects = 0;
LONG locks = 0;

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
std::u16string FromBstr(BSTR text) {
  return text ? std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text))
              : std::u16string();
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The one recording server of this process, made with the first session asked for.
testing_fake::RecordingServer& Server() {
  static testing_fake::RecordingServer* server = [] {
    auto* made = new testing_fake::RecordingServer(false);
    const std::string log_path = Environment("MHC_RECORDING_LOG");
    if (!log_path.empty()) {
      // Opened for every line, so that the log is complete at each moment, whatever happens
      // to the process afterwards.
      made->SetLogSink([log_path](const std::string& line) {
        if (FILE* log = std::fopen(log_path.c_str(), "ab")) {
          std::fputs((line + "\n").c_str(), log);
          std::fclose(log);
        }
      });
    }
    std::string failures = Environment("MHC_RECORDING_FAIL");
    std::size_t start = 0;
    while (start < failures.size()) {
      std::size_t end = failures.find(';', start);
      if (end == std::string::npos) end = failures.size();
      const std::string entry = failures.substr(start, end - start);
      const std::size_t equals = entry.find('=');
      if (equals != std::string::npos)
        made->FailOn(entry.substr(0, equals), entry.substr(equals + 1));
      start = end + 1;
    }
    return made;
  }();
  return *server;
}

IDispatch* Expose(groupware::ObjectRef object);

// One argument from COM as the fake's variant; by-reference strings go through a slot of the
// call's own and are written back when the member may have changed them.
class CallArguments {
 public:
  explicit CallArguments(const DISPPARAMS& params) {
    const UINT count = params.cArgs;
    texts_.resize(count);
    values_.resize(count);
    // Named arguments first, in their order; then the positional ones, which COM gives last
    // to first.
    for (UINT i = 0; i < count; ++i) {
      const UINT slot = i < params.cNamedArgs ? i : params.cNamedArgs + (count - 1 - i);
      const VARIANTARG& arg = params.rgvarg[slot];
      groupware::Variant& value = values_[i];
      switch (arg.vt) {
        case VT_BSTR:
          value = groupware::Variant(FromBstr(arg.bstrVal));
          break;
        case VT_BYREF | VT_BSTR:
          texts_[i] = FromBstr(*arg.pbstrVal);
          value = groupware::Variant::ByRef(&texts_[i]);
          byref_.push_back({i, arg.pbstrVal});
          break;
        case VT_I4:  // and no other integer type
          value = groupware::Variant(std::int32_t{arg.lVal});
          break;
        case VT_BOOL:
          // Only the two automation booleans are booleans: another value shows as <empty>.
          if (arg.boolVal == VARIANT_TRUE || arg.boolVal == VARIANT_FALSE) {
            value = groupware::Variant(arg.boolVal == VARIANT_TRUE);
          }
          break;
        default:
          break;  // logged as <empty>
      }
    }
    for (UINT i = 0; i < params.cNamedArgs; ++i) named_.push_back(params.rgdispidNamedArgs[i]);
  }

  std::span<groupware::Variant> Values() { return values_; }
  std::span<const groupware::DispId> Named() const { return named_; }

  void CopyBack() {
    for (const ByRef& ref : byref_) {
      if (FromBstr(*ref.target) != texts_[ref.index]) {
        SysReAllocStringLen(ref.target, Wide(texts_[ref.index]),
                            static_cast<UINT>(texts_[ref.index].size()));
      }
    }
  }

 private:
  struct ByRef {
    UINT index;
    BSTR* target;
  };
  std::vector<std::u16string> texts_;
  std::vector<groupware::Variant> values_;
  std::vector<groupware::DispId> named_;
  std::vector<ByRef> byref_;
};

HRESULT ToResult(const groupware::Variant& value, VARIANT* result) {
  VariantInit(result);
  if (value.IsObject()) {
    result->vt = VT_DISPATCH;
    result->pdispVal = Expose(groupware::ObjectRef::Share(value.Object()));
  } else if (value.IsString()) {
    result->vt = VT_BSTR;
    result->bstrVal =
        SysAllocStringLen(Wide(value.String()), static_cast<UINT>(value.String().size()));
  } else if (value.IsInt()) {
    result->vt = VT_I4;
    result->lVal = value.Int();
  } else if (value.IsBool()) {
    result->vt = VT_BOOL;
    result->boolVal = value.Bool() ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return S_OK;
}

// A fake object behind IDispatch. It holds one reference to the object; the object's own
// release (and its log line) comes with this wrapper's last Release.
class Dispatch final : public IDispatch {
 public:
  explicit Dispatch(groupware::ObjectRef object) : object_(std::move(object)) {
    InterlockedIncrement(&live_objects);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (count == 0) return S_OK;
    HRESULT status = S_OK;
    for (UINT i = 0; i < count; ++i) {
      groupware::DispId id = DISPID_UNKNOWN;
      const std::u16string name(reinterpret_cast<const char16_t*>(names[i]));
      // Only the member name is looked up; named argument names are not supported.
      if (i > 0 || object_.get()->GetIdOfName(name, &id) != groupware::hr::kOk) {
        ids[i] = DISPID_UNKNOWN;
        status = DISP_E_UNKNOWNNAME;
      } else {
        ids[i] = id;
      }
    }
    return status;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT*) override {
    static DISPPARAMS no_arguments{};
    CallArguments arguments(params ? *params : no_arguments);
    groupware::Variant value;
    groupware::ExcepInfo info;
    const groupware::HResult status = object_.get()->Invoke(
        id, flags, arguments.Values(), arguments.Named(), result ? &value : nullptr, &info);
    if (status == groupware::hr::kException) {
      if (excep) {
        *excep = EXCEPINFO{};
        excep->bstrSource = SysAllocString(L"TarvikGroupWareSession");
        excep->bstrDescription =
            SysAllocStringLen(Wide(info.description), static_cast<UINT>(info.description.size()));
        excep->scode = info.code;
      }
      return DISP_E_EXCEPTION;
    }
    if (status != groupware::hr::kOk) return status;
    arguments.CopyBack();
    if (result) ToResult(value, result);
    return S_OK;
  }

 private:
  ~Dispatch() {
    object_.Reset();
    InterlockedDecrement(&live_objects);
  }

  groupware::ObjectRef object_;
  long references_ = 1;  // the apartment's one thread
};

IDispatch* Expose(groupware::ObjectRef object) { return new Dispatch(std::move(object)); }

class SessionFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A static object: its count does not decide its life.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IDispatch* session = Expose(Server().CreateSession());
    const HRESULT status = session->QueryInterface(iid, out);
    session->Release();
    return status;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&locks);
    } else {
      InterlockedDecrement(&locks);
    }
    return S_OK;
  }
};

SessionFactory session_factory;

LONG SetKey(const std::string& key, const char* name, const std::string& value) {
  return RegSetKeyValueA(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                         static_cast<DWORD>(value.size() + 1));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    module_instance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kSessionClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return session_factory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() { return live_objects == 0 && locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module_instance, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return SELFREG_E_CLASS;
  const std::string clsid_key = std::string("CLSID\\") + kSessionClsidText;
  const LONG results[] = {
      SetKey(kProgId, nullptr, "Recording groupware session (tests)"),
      SetKey(std::string(kProgId) + "\\CLSID", nullptr, kSessionClsidText),
      SetKey(clsid_key, nullptr, "Recording groupware session (tests)"),
      SetKey(clsid_key + "\\ProgID", nullptr, kProgId),
      SetKey(clsid_key + "\\InprocServer32", nullptr, path),
      SetKey(clsid_key + "\\InprocServer32", "ThreadingModel", "Apartment"),
  };
  for (LONG result : results) {
    if (result != ERROR_SUCCESS) return SELFREG_E_CLASS;
  }
  return S_OK;
}

STDAPI DllUnregisterServer() {
  // Keys that are not there are no failure: the server is unregistered either way.
  for (const std::string& key :
       {std::string(kProgId), std::string("CLSID\\") + kSessionClsidText}) {
    const LONG result = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return SELFREG_E_CLASS;
  }
  return S_OK;
}
