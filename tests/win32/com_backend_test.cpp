// The automation layer's COM backend against a real COM server: the recording server, registered
// under the session's class identifier, in this process.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "groupware/automation.h"
#include "tests/support/files.h"
#include "tests/support/system.h"

namespace {

namespace fs = std::filesystem;
using groupware::Arg;
using groupware::Variant;
using testing_files::ReadFile;

std::string TextOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const groupware::AutomationError& error) {
    return error.what();
  }
  return "<no error>";
}

// The server reads its settings once, with the first session it makes in the process: one
// server for all cases here, whose members fail as set up below.
class ComBackend : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_ =
        fs::temp_directory_path() / ("mhc-com-" + std::to_string(GetCurrentProcessId()) + ".log");
    fs::remove(log_);
    _putenv_s("MHC_RECORDING_LOG", log_.string().c_str());
    _putenv_s("MHC_RECORDING_FAIL", "Session.proxy=Access denied. \r\n;Root.Calendar=");
  }
  static void TearDownTestSuite() { fs::remove(log_); }
  void SetUp() override { ASSERT_TRUE(groupware::Initialize()); }
  void TearDown() override { groupware::Uninitialize(); }

  static fs::path log_;
};
fs::path ComBackend::log_;

TEST_F(ComBackend, CallsReachTheServerAndReferencesAreGivenBack) {
  {
    Variant session = groupware::CreateObject("TarvikGroupWareSession");
    ASSERT_TRUE(session.IsObject());
    groupware::CallMethod(session, "Login", {}, nullptr);
    Variant root;
    groupware::GetValue(session, "RootAccount", &root);
    EXPECT_TRUE(root.IsObject());
  }
  const std::string log = ReadFile(log_);
  EXPECT_NE(log.find("create Session\nSession.Login()\nSession.RootAccount -> Root\n"
                     "release Root\nrelease Session\n"),
            std::string::npos)
      << log;
}

TEST_F(ComBackend, FailuresCarryTheComponentsTextOrTheSystems) {
  Variant session = groupware::CreateObject("TarvikGroupWareSession");
  // The result variable holds an object before the call, as ProxyAcct does after a first run.
  Variant account;
  groupware::GetValue(session, "RootAccount", &account);
  ASSERT_TRUE(account.IsObject());
  // The description, its trailing blanks, controls and full stop cut.
  EXPECT_EQ(
      TextOf([&] { groupware::CallMethod(session, "proxy", {Arg::Text("Room 4")}, &account); }),
      "Access denied");
  EXPECT_TRUE(account.IsEmpty()) << "a failed call leaves its result empty";

  // No description: the system's text for the component's code (E_FAIL), if it has one.
  Variant root;
  groupware::GetValue(session, "RootAccount", &root);
  Variant calendar;
  std::string system_text = testing_system::SystemMessage(0x80004005);
  if (system_text.empty()) system_text = "OLE error 80004005";
  EXPECT_EQ(TextOf([&] { groupware::GetValue(root, "Calendar", &calendar); }), system_text);

  // A name the object does not have.
  EXPECT_EQ(TextOf([&] { groupware::GetValue(session, "Bogus", &calendar); }),
            "Method 'Bogus' not supported by automation object");
}

// 8-bit text in the system code page (Windows-1252: e acute) arrives as the same character.
TEST_F(ComBackend, TextsCrossAsTheSystemCodePageHasThem) {
  Variant session = groupware::CreateObject("TarvikGroupWareSession");
  Variant account;
  (void)TextOf(
      [&] { groupware::CallMethod(session, "proxy", {Arg::Text("B\xE9r\xE9nice")}, &account); });
  EXPECT_NE(ReadFile(log_).find("Session.proxy(\"B\xE9r\xE9nice\") -> Proxy FAILS"),
            std::string::npos)
      << ReadFile(log_);
}

// A COM object of the test's own, registered for this process only, that shows exactly what an
// invoke carries: the flags, the variant types in DISPPARAMS order, the named arguments.
class Probe final : public IDispatch {
 public:
  std::string last_call;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID,
                                          DISPID* ids) override {
    const std::wstring name = names[0];
    if (name == L"Shout") {
      *ids = 1;
    } else if (name == L"Echo") {
      *ids = 2;
    } else {
      return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    last_call = std::to_string(id) + " flags " + std::to_string(flags) + ":";
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANTARG& arg = params->rgvarg[i];
      last_call += " " + std::to_string(arg.vt);
      if (arg.vt == VT_I4) last_call += "=" + std::to_string(arg.lVal);
      if (arg.vt == VT_BOOL) last_call += "=" + std::to_string(arg.boolVal);
      if (arg.vt == VT_BSTR) last_call += "=" + Narrow(arg.bstrVal);
    }
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      last_call += " named " + std::to_string(params->rgdispidNamedArgs[i]);
    }
    if (id == 1) {  // appends "!" to a by-reference string
      if (params->cArgs != 1 || params->rgvarg[0].vt != (VT_BYREF | VT_BSTR))
        return DISP_E_TYPEMISMATCH;
      BSTR* text = params->rgvarg[0].pbstrVal;
      SysReAllocString(text, (std::wstring(*text) + L"!").c_str());
      return S_OK;
    }
    if (result) {  // the first argument back
      VariantInit(result);
      if (params->cArgs > 0) VariantCopy(result, &params->rgvarg[params->cArgs - 1]);
    }
    return S_OK;
  }

  ULONG references = 1;

 private:
  static std::string Narrow(BSTR text) {
    std::string out;
    for (const wchar_t* c = text; *c; ++c) out += static_cast<char>(*c);
    return out;
  }
};

class ProbeFactory final : public IClassFactory {
 public:
  explicit ProbeFactory(Probe& probe) : probe_(probe) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
    return probe_.QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Probe& probe_;
};

// {6F1A2B9C-3D4E-4F50-8A6B-7C8D9E0F1A2B}
constexpr CLSID kProbeClsid = {
    0x6f1a2b9c, 0x3d4e, 0x4f50, {0x8a, 0x6b, 0x7c, 0x8d, 0x9e, 0x0f, 0x1a, 0x2b}};

class Encoding : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(groupware::Initialize());
    // The class identifier names the probe; the class object lives in this process.
    ASSERT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, "Test.EncodingProbe\\CLSID", nullptr, REG_SZ,
                              "{6F1A2B9C-3D4E-4F50-8A6B-7C8D9E0F1A2B}", 39),
              ERROR_SUCCESS);
    ASSERT_EQ(
        CoRegisterClassObject(kProbeClsid, &factory_, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                              REGCLS_MULTIPLEUSE, &cookie_),
        S_OK);
    object_ = groupware::CreateObject("Test.EncodingProbe");
  }
  void TearDown() override {
    object_.Clear();
    CoRevokeClassObject(cookie_);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "Test.EncodingProbe");
    groupware::Uninitialize();
    EXPECT_EQ(probe_.references, 1u) << "every reference the layer took is given back";
  }

  Probe probe_;
  ProbeFactory factory_{probe_};
  DWORD cookie_ = 0;
  Variant object_;
};

TEST_F(Encoding, ArgumentsAreReversedAndTyped) {
  ASSERT_TRUE(object_.IsObject());
  Variant result;
  groupware::CallMethod(object_, "Echo",
                        {Arg::Text("HV.MESSAGE.NOTE"), Arg(std::int32_t{3}), Arg(true)}, &result);
  // Last argument first: VT_BOOL VARIANT_TRUE (-1), VT_I4 3, VT_BSTR; invoked as a method.
  EXPECT_EQ(probe_.last_call, "2 flags 1: 11=-1 3=3 8=HV.MESSAGE.NOTE");
  ASSERT_TRUE(result.IsString());
  EXPECT_EQ(result.String(), u"HV.MESSAGE.NOTE");

  groupware::GetValue(object_, "Echo", &result);
  EXPECT_EQ(probe_.last_call, "2 flags 3:") << "method or property get";
  EXPECT_TRUE(result.IsEmpty());
}

TEST_F(Encoding, APutIsNamedAndAByReferenceStringComesBack) {
  std::string text = "subject";
  groupware::PutProperty(object_, "Shout", Arg::TextRef(text));
  EXPECT_EQ(probe_.last_call, "1 flags 4: 16392 named -3")
      << "VT_BYREF|VT_BSTR, DISPID_PROPERTYPUT";
  EXPECT_EQ(text, "subject!");
  EXPECT_THROW(groupware::PutProperty(object_, "Shout", Arg::Text("by value")),
               groupware::AutomationError);
}

// On a thread whose apartment is already multi-threaded the library cannot start as the program
// wants it: the start fails (RPC_E_CHANGED_MODE), and changes nothing else: objects are still
// made, and no stop follows, so the thread's own start stays in force.
TEST(ComLibrary, AFailedStartIsNotStoppedAndObjectsAreStillMade) {
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_FALSE(groupware::Initialize());
    {
      Variant dictionary;
      EXPECT_EQ(TextOf([&] { dictionary = groupware::CreateObject("Scripting.Dictionary"); }),
                "<no error>");
      Variant count;
      if (dictionary.IsObject()) groupware::GetValue(dictionary, "Count", &count);
      EXPECT_TRUE(count.IsInt());
    }
    groupware::Uninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "still started";
    CoUninitialize();
    CoUninitialize();
  }).join();
}

// A thread in no apartment at all cannot make objects: that is still refused.
TEST(ComLibrary, NoStartAtAllIsRefused) {
  std::thread([] {
    std::string text = testing_system::SystemMessage(0x800401F0);  // CO_E_NOTINITIALIZED
    if (text.empty()) text = "OLE error 800401F0";
    EXPECT_EQ(TextOf([] { (void)groupware::CreateObject("Scripting.Dictionary"); }), text);
  }).join();
}

// The layer's calls against an automation server that nobody here wrote: Wine's own
// Scripting.Dictionary (scrrun.dll), with its type library's flags and argument checks.
class Dictionary : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(groupware::Initialize());
    dictionary_ = groupware::CreateObject("Scripting.Dictionary");
    ASSERT_TRUE(dictionary_.IsObject());
  }
  void TearDown() override {
    dictionary_.Clear();
    groupware::Uninitialize();
  }
  Variant dictionary_;
};

TEST_F(Dictionary, AddTakesItsArgumentsInOrderAndCountIsAPropertyGet) {
  Variant count;
  groupware::GetValue(dictionary_, "Count", &count);
  ASSERT_TRUE(count.IsInt());
  EXPECT_EQ(count.Int(), 0);
  // Key first, then item: reversed into DISPPARAMS as COM wants them.
  groupware::CallMethod(dictionary_, "Add", {Arg::Text("Room 4"), Arg::Text("caf\xE9")}, nullptr);
  groupware::CallMethod(dictionary_, "Add", {Arg::Text("n"), Arg(std::int32_t{3})}, nullptr);
  groupware::GetValue(dictionary_, "Count", &count);
  ASSERT_TRUE(count.IsInt());
  EXPECT_EQ(count.Int(), 2);

  Variant found;
  groupware::CallMethod(dictionary_, "Exists", {Arg::Text("Room 4")}, &found);
  ASSERT_TRUE(found.IsBool());
  EXPECT_TRUE(found.Bool());
  groupware::CallMethod(dictionary_, "Exists", {Arg::Text("caf\xE9")}, &found);
  ASSERT_TRUE(found.IsBool());
  EXPECT_FALSE(found.Bool()) << "the item is not a key";
  // The same key twice is the server's own error, with its own text.
  EXPECT_NE(TextOf([&] {
              groupware::CallMethod(dictionary_, "Add", {Arg::Text("n"), Arg(true)}, nullptr);
            }),
            "<no error>");
}

// Item is a property with an argument: called as a method (DISPATCH_METHOD alone, as the layer
// calls "Login", "proxy" and "Add"), the server's type library finds no such member.
TEST_F(Dictionary, ItemWithAKeyIsAPropertyNotAMethod) {
  groupware::CallMethod(dictionary_, "Add", {Arg::Text("k"), Arg::Text("value")}, nullptr);
  Variant item(std::u16string(u"stale"));
  std::string system_text = testing_system::SystemMessage(0x80020003);  // DISP_E_MEMBERNOTFOUND
  if (system_text.empty()) system_text = "OLE error 80020003";
  EXPECT_EQ(TextOf([&] { groupware::CallMethod(dictionary_, "Item", {Arg::Text("k")}, &item); }),
            system_text);
  EXPECT_TRUE(item.IsEmpty()) << "a failed call leaves its result empty";
}

TEST_F(Dictionary, AnUnknownMemberIsNamed) {
  Variant result;
  EXPECT_EQ(TextOf([&] { groupware::GetValue(dictionary_, "Colour", &result); }),
            "Method 'Colour' not supported by automation object");
}

}  // namespace
