/*
 * Gives a native control a fixed accessible name. A window subclass answers WM_GETOBJECT for the
 * client object by wrapping the system's standard accessible object in NamedAccessible. The
 * wrapper overrides only the name of the object itself and forwards every other call to the
 * wrapped object. It is reference counted, starts at one, and releases the inner object when its
 * count reaches zero. The name pointer is kept as the subclass's reference data and copied into a
 * wide string only when a wrapper is built.
 */
#include "app/win32/accessible.h"

#include <commctrl.h>
#include <oleacc.h>

#include <string>

namespace app::win32 {
namespace {

// The system's accessible object for a control, with the name replaced: every other call is
// passed on to it.
class NamedAccessible final : public IAccessible {
 public:
  // Takes over the reference that CreateStdAccessibleObject handed out, which the destructor
  // releases. The name is widened once here, so get_accName needs no conversion.
  NamedAccessible(IAccessible* inner, const char* name) : inner_(inner), name_(Wide(name)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // All three interfaces resolve to this one object, so a client that queries the wrapper gets
    // the wrapper back, never the inner object with its own name.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, __uuidof(IAccessible))) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count is read into left before the delete, because the member is gone afterwards.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // Only a VT_I4 request for CHILDID_SELF gets the stored name. A request for a child element
    // keeps the system's name.
    if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return inner_->get_accName(child, name);
    *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    // SysAllocStringLen gives null when it cannot allocate, which is reported as E_OUTOFMEMORY.
    // The caller owns and frees the returned BSTR.
    return *name ? S_OK : E_OUTOFMEMORY;
  }

  // Passed on unchanged.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return inner_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return inner_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return inner_->GetIDsOfNames(iid, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                   UINT* bad) override {
    return inner_->Invoke(id, iid, locale, flags, params, result, excep, bad);
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return inner_->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return inner_->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    return inner_->get_accChild(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return inner_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return inner_->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return inner_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return inner_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return inner_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return inner_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return inner_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return inner_->get_accFocus(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return inner_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return inner_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return inner_->accSelect(flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    return inner_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return inner_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return inner_->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return inner_->accDoDefaultAction(child);
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return inner_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return inner_->put_accValue(child, value);
  }

 private:
  // Private, so the object is destroyed only through Release once no references remain.
  ~NamedAccessible() { inner_->Release(); }

  // The table's names are ASCII.
  static std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }

  IAccessible* inner_;
  std::wstring name_;
  // One for the creator's reference, which NameProc gives up right after LresultFromObject.
  ULONG references_ = 1;
};

// Identifies this subclass on the control. A second SetWindowSubclass call with the same procedure
// and id replaces the reference data instead of adding a subclass.
constexpr UINT_PTR kNameSubclass = 0x4E41;  // 'NA'

LRESULT CALLBACK NameProc(HWND control, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                          DWORD_PTR name) {
  // Only the client object is replaced. Requests for the window's other objects take the default
  // path. OBJID_CLIENT is a negative 32-bit value, so lparam is compared after truncation to LONG.
  if (message == WM_GETOBJECT && static_cast<LONG>(lparam) == OBJID_CLIENT) {
    IAccessible* inner = nullptr;
    // If the system object cannot be made, the message falls through to DefSubclassProc and the
    // control keeps its default name.
    if (SUCCEEDED(CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&inner)))) {
      auto* named = new NamedAccessible(inner, reinterpret_cast<const char*>(name));
      // The count goes from 1 to 2 inside LresultFromObject and back to 1 after the Release below.
      // The client's final release then takes it to 0 and deletes the wrapper.
      const LRESULT result = LresultFromObject(__uuidof(IAccessible), wparam, named);
      named->Release();  // LresultFromObject holds its own reference
      return result;
    }
  }
  return DefSubclassProc(control, message, wparam, lparam);
}

}  // namespace

// The pointer is stored, not copied, and read at every WM_GETOBJECT. Calling again on the same
// control replaces the name.
void SetAccessibleName(HWND control, const char* name) {
  SetWindowSubclass(control, NameProc, kNameSubclass, reinterpret_cast<DWORD_PTR>(name));
}

}  // namespace app::win32
