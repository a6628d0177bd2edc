// The COM backend: objects from the system's class registrations, reached through IDispatch.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <string>
#include <vector>

#include "groupware/code_page.h"
#include "groupware/system_backend.h"
#include "platform/system_message.h"

namespace groupware::system {
namespace {

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string FromBstr(BSTR text) {
  return text ? std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text))
              : std::u16string();
}

BSTR ToBstr(const std::u16string& text) {
  return SysAllocStringLen(Wide(text), static_cast<UINT>(text.size()));
}

ObjectRef Wrap(IDispatch* dispatch);

// The arguments of one invoke as COM wants them: named arguments first, then the positional
// ones last to first. Owns every string it made; by-reference strings are BSTR variables of its
// own whose final text is copied back to the caller after a successful call.
class DispatchArguments {
 public:
  DispatchArguments(std::span<Variant> args, std::span<const DispId> named)
      : values_(args.size()), named_(named.begin(), named.end()) {
    for (VARIANTARG& value : values_) VariantInit(&value);
    byref_.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::size_t slot = i < named.size() ? i : named.size() + (args.size() - 1 - i);
      status_ = Convert(args[i], values_[slot]);
      if (status_ != S_OK) return;
    }
  }
  ~DispatchArguments() {
    for (VARIANTARG& value : values_) VariantClear(&value);
    for (ByRef& ref : byref_) SysFreeString(ref.text);
  }
  DispatchArguments(const DispatchArguments&) = delete;
  DispatchArguments& operator=(const DispatchArguments&) = delete;

  [[nodiscard]] HRESULT status() const { return status_; }

  DISPPARAMS Params() {
    DISPPARAMS params{};
    params.rgvarg = values_.empty() ? nullptr : values_.data();
    params.cArgs = static_cast<UINT>(values_.size());
    params.rgdispidNamedArgs = named_.empty() ? nullptr : named_.data();
    params.cNamedArgs = static_cast<UINT>(named_.size());
    return params;
  }

  void CopyBack() {
    for (ByRef& ref : byref_) *ref.target = FromBstr(ref.text);
  }

 private:
  struct ByRef {
    std::u16string* target;
    BSTR text;
  };

  HRESULT Convert(const Variant& arg, VARIANTARG& value) {
    if (arg.IsByRef()) {
      byref_.push_back({arg.StringRef(), ToBstr(*arg.StringRef())});
      value.vt = VT_BYREF | VT_BSTR;
      value.pbstrVal = &byref_.back().text;
    } else if (arg.IsString()) {
      value.vt = VT_BSTR;
      value.bstrVal = ToBstr(arg.String());
    } else if (arg.IsInt()) {
      value.vt = VT_I4;
      value.lVal = arg.Int();
    } else if (arg.IsBool()) {
      value.vt = VT_BOOL;
      value.boolVal = arg.Bool() ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (!arg.IsEmpty()) {
      return DISP_E_TYPEMISMATCH;  // objects are never passed by the converter
    }
    return S_OK;
  }

  std::vector<VARIANTARG> values_;
  std::vector<DISPID> named_;
  std::vector<ByRef> byref_;  // reserved up front: values_ point into it
  HRESULT status_ = S_OK;
};

// A result variant as the layer's variant; takes over an object reference it holds.
Variant FromResult(VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return Variant();
    case VT_BSTR:
      return Variant(FromBstr(value.bstrVal));
    case VT_BOOL:
      return Variant(value.boolVal != VARIANT_FALSE);
    case VT_DISPATCH: {
      IDispatch* dispatch = value.pdispVal;
      value.vt = VT_EMPTY;  // the reference is now the wrapper's
      return dispatch ? Variant(Wrap(dispatch)) : Variant();
    }
    case VT_UNKNOWN: {
      IDispatch* dispatch = nullptr;
      if (value.punkVal)
        value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
      return dispatch ? Variant(Wrap(dispatch)) : Variant();
    }
    default:
      break;
  }
  VARIANT number;
  VariantInit(&number);
  if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4)))
    return Variant(std::int32_t{number.lVal});
  VARIANT text;
  VariantInit(&text);
  if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR))) {
    Variant result(FromBstr(text.bstrVal));
    VariantClear(&text);
    return result;
  }
  return Variant();
}

// An IDispatch behind the layer's object interface. Its references are the IDispatch's: each
// AddRef and Release is forwarded, and the wrapper goes with the last one it forwarded.
class ComObject final : public DispatchObject, public IdentifiedObject {
 public:
  explicit ComObject(IDispatch* dispatch, std::u16string identity = {})
      : dispatch_(dispatch), identity_(std::move(identity)) {}

  // The class it was made from, on this computer: what every session of the server shares.
  std::u16string Identity() override { return identity_; }

  void AddRef() noexcept override {
    ++references_;
    dispatch_->AddRef();
  }

  void Release() noexcept override {
    dispatch_->Release();
    if (--references_ == 0) delete this;
  }

  HResult GetIdOfName(std::u16string_view name, DispId* id) override {
    std::u16string text(name);
    LPOLESTR names[] = {const_cast<LPOLESTR>(Wide(text))};
    DISPID found = DISPID_UNKNOWN;
    HRESULT status = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &found);
    if (FAILED(status)) return status;
    *id = found;
    return hr::kOk;
  }

  HResult Invoke(DispId id, unsigned flags, std::span<Variant> args, std::span<const DispId> named,
                 Variant* result, ExcepInfo* excep) override {
    DispatchArguments arguments(args, named);
    if (arguments.status() != S_OK) return arguments.status();
    DISPPARAMS params = arguments.Params();
    VARIANT value;
    VariantInit(&value);
    EXCEPINFO info{};
    UINT bad_argument = 0;
    HRESULT status = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, static_cast<WORD>(flags),
                                       &params, result ? &value : nullptr, &info, &bad_argument);
    if (status == DISP_E_EXCEPTION) {
      if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
      if (excep) {
        excep->description = FromBstr(info.bstrDescription);
        excep->code =
            info.scode != 0
                ? info.scode
                : (info.wCode != 0 ? MAKE_HRESULT(1, FACILITY_ITF, 0x200 + info.wCode) : hr::kOk);
      }
    }
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    if (FAILED(status)) {
      VariantClear(&value);
      return status;
    }
    arguments.CopyBack();
    if (result) *result = FromResult(value);
    VariantClear(&value);
    return hr::kOk;
  }

 private:
  ~ComObject() = default;

  IDispatch* dispatch_;
  std::u16string identity_;
  long references_ = 1;  // one thread: the apartment's
};

ObjectRef Wrap(IDispatch* dispatch) { return ObjectRef::Adopt(new ComObject(dispatch)); }

}  // namespace

bool StartLibrary() {
  // A single-threaded apartment; "already started" is a start too, and is stopped as well.
  return SUCCEEDED(CoInitialize(nullptr));
}

void StopLibrary() { CoUninitialize(); }

bool LibraryStartedElsewhere() {
  // Started as a multi-threaded apartment (CoInitialize then fails with RPC_E_CHANGED_MODE),
  // the thread can still make objects; only a thread in no apartment cannot.
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  return CoGetApartmentType(&type, &qualifier) == S_OK;
}

namespace {

// What a server of the class says of itself: its class identifier and this computer's name.
std::u16string IdentityOf(const CLSID& clsid) {
  wchar_t clsid_text[40] = {};
  StringFromGUID2(clsid, clsid_text, 40);
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD computer_size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(computer, &computer_size)) computer_size = 0;
  std::u16string identity = u"COM class ";
  identity += reinterpret_cast<const char16_t*>(clsid_text);
  identity += u" on ";
  identity.append(reinterpret_cast<const char16_t*>(computer), computer_size);
  return identity;
}

}  // namespace

HResult CreateObject(std::string_view class_id, ObjectRef* object) {
  const std::u16string prog_id = ToWide(class_id);
  CLSID clsid;
  HRESULT status = CLSIDFromProgID(Wide(prog_id), &clsid);
  if (FAILED(status)) return status;
  IDispatch* dispatch = nullptr;
  status = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(status)) return status;
  *object = ObjectRef::Adopt(new ComObject(dispatch, IdentityOf(clsid)));
  return hr::kOk;
}

std::u16string ClassIdentity(std::string_view class_id) {
  // The registry's entry for the name: no server is started.
  const std::u16string prog_id = ToWide(class_id);
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(Wide(prog_id), &clsid))) return {};
  return IdentityOf(clsid);
}

std::string MessageText(HResult code) {
  return platform::SystemMessage(static_cast<unsigned long>(code));
}

}  // namespace groupware::system
