#include "groupware/automation.h"

#include <gtest/gtest.h>

#include <clocale>

#include "groupware/code_page.h"
#include "groupware/named_object.h"
#include "tests/support/system.h"

namespace {

using groupware::Arg;
using groupware::AutomationError;
using groupware::MemberCall;
using groupware::MemberFailure;
using groupware::Variant;

// Counts the objects alive, so tests can see exactly when a reference is given back.
int live_probes = 0;

// Echo is a member of the type's table, the others the object's own: both kinds are found.
class Probe : public groupware::NamedObject {
 public:
  Probe() : NamedObject(kShared) {
    ++live_probes;
    AddMember(u"Child",
              [](MemberCall& call) { *call.result = Variant(groupware::MakeObject<Probe>()); });
    AddMember(u"Fail", [](MemberCall&) { throw MemberFailure{u"Store is locked. \r\n"}; });
    AddMember(u"Silent", [](MemberCall&) {
      throw MemberFailure{u"", groupware::hr::kTypeMismatch};
    });
    AddMember(u"Shout", [](MemberCall& call) {
      if (!call.IsPut() || call.named.size() != 1 ||
          call.named[0] != groupware::kDispIdPropertyPut || !call.args[0].IsByRef()) {
        throw MemberFailure{u"expected a named by-reference put"};
      }
      *call.args[0].StringRef() += u"!";
    });
    // Changes its by-reference text, then fails: the change must not reach the caller.
    AddMember(u"ShoutThenFail", [](MemberCall& call) {
      if (!call.args.empty() && call.args[0].IsByRef()) *call.args[0].StringRef() += u"!";
      throw MemberFailure{u"Changed, then failed"};
    });
  }
  ~Probe() override { --live_probes; }

 private:
  void Echo(MemberCall& call) { *call.result = Variant(std::u16string(TextArg(call, 0))); }
  static constexpr SharedMember kShared[] = {{u"Echo", &Call<Probe, &Probe::Echo>}};
};

// The system's text for a status code as the error rules use it: the system's message table on
// Windows, else the texts the codes carry there.
std::string SystemText(groupware::HResult code, const char* posix_text) {
#ifdef _WIN32
  (void)posix_text;
  std::string text = testing_system::SystemMessage(static_cast<unsigned long>(code));
  if (text.empty()) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "OLE error %.8X", static_cast<unsigned>(code));
    text = buffer;
  }
  return text;
#else
  (void)code;
  return posix_text;
#endif
}

class Automation : public testing::Test {
 protected:
  static void SetUpTestSuite() { std::setlocale(LC_ALL, "C.UTF-8"); }
  void SetUp() override {
    ASSERT_TRUE(groupware::Initialize());
    groupware::RegisterAutomationClass("Test.Probe", [] { return groupware::MakeObject<Probe>(); });
    probe_ = groupware::CreateObject("Test.Probe");
  }
  void TearDown() override {
    probe_.Clear();
    groupware::UnregisterAutomationClass("Test.Probe");
    groupware::Uninitialize();
    EXPECT_EQ(live_probes, 0);
  }

  static std::string TextOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const AutomationError& error) {
      return error.what();
    }
    return "<no error>";
  }

  Variant probe_;
};

TEST_F(Automation, ErrorTexts) {
  using groupware::ComponentError;
  namespace hr = groupware::hr;
  EXPECT_STREQ(ComponentError(hr::kFail, u"Disk full...  \t\r\n").what(), "Disk full");
  EXPECT_STREQ(ComponentError(hr::kFail, u"Ends with a bang!").what(), "Ends with a bang!");
  EXPECT_EQ(ComponentError(hr::kFail, u" . ").what(), SystemText(hr::kFail, "Unspecified error"));
  EXPECT_EQ(ComponentError(hr::kTypeMismatch, u"").what(),
            SystemText(hr::kTypeMismatch, "Type mismatch"));
  EXPECT_STREQ(ComponentError(static_cast<groupware::HResult>(0x8004abcd), u"").what(),
               "OLE error 8004ABCD");
  EXPECT_STREQ(groupware::UnknownMemberError("Bogus").what(),
               "Method 'Bogus' not supported by automation object");
  EXPECT_STREQ(groupware::NotAnObjectError().what(),
               "Variant does not reference an automation object");
}

TEST_F(Automation, UnknownClassAndUninitialisedLibrary) {
  EXPECT_EQ(TextOf([] { (void)groupware::CreateObject("Nobody.Registered"); }),
            SystemText(groupware::hr::kInvalidClassString, "Invalid class string"));
  groupware::Uninitialize();
  EXPECT_EQ(TextOf([] { (void)groupware::CreateObject("Test.Probe"); }),
            SystemText(groupware::hr::kNotInitialized, "CoInitialize has not been called"));
  ASSERT_TRUE(groupware::Initialize());
}

TEST_F(Automation, CallFormsAndTheirErrors) {
  Variant result;
  groupware::CallMethod(probe_, "Echo", {Arg::Text("hello")}, &result);
  ASSERT_TRUE(result.IsString());
  EXPECT_EQ(result.String(), u"hello");
  // More arguments than a call holds in place.
  groupware::CallMethod(probe_, "Echo", {Arg::Text("first"), 2, 3, 4, true}, &result);
  ASSERT_TRUE(result.IsString());
  EXPECT_EQ(result.String(), u"first");

  EXPECT_EQ(TextOf([&] { groupware::GetValue(probe_, "child", &result); }),
            "Method 'child' not supported by automation object");
  EXPECT_TRUE(result.IsString()) << "an unknown name fails before the result is cleared";

  EXPECT_EQ(TextOf([&] { groupware::CallMethod(probe_, "Fail", {}, &result); }), "Store is locked");
  EXPECT_TRUE(result.IsEmpty()) << "a failed invoke leaves its result empty";
  EXPECT_EQ(TextOf([&] { groupware::CallMethod(probe_, "Silent", {}, nullptr); }),
            SystemText(groupware::hr::kTypeMismatch, "Type mismatch"));

  EXPECT_EQ(TextOf([&] { groupware::GetValue(result, "Child", &result); }),
            "Variant does not reference an automation object");
}

TEST_F(Automation, ReferencesAreGivenBackWhenOverwrittenClearedOrFailed) {
  Variant child;
  groupware::GetValue(probe_, "Child", &child);
  EXPECT_EQ(live_probes, 2);
  groupware::GetValue(probe_, "Child", &child);  // the first child goes when replaced
  EXPECT_EQ(live_probes, 2);
  groupware::GetValue(child, "Child", &child);  // the target may be the result variable
  EXPECT_EQ(live_probes, 2);
  EXPECT_THROW(groupware::CallMethod(probe_, "Fail", {}, &child), AutomationError);
  EXPECT_EQ(live_probes, 1);
}

// A server that holds back what it was told until it is brought to rest.
class RestingProbe : public groupware::NamedObject, public groupware::RestingObject {
 public:
  explicit RestingProbe(bool full) : full_(full) {}
  void Rest() override {
    ++rests;
    if (full_) throw groupware::ComponentError(groupware::hr::kFail, u"The store is full.");
  }
  int rests = 0;

 private:
  bool full_;
};

TEST_F(Automation, BringToRestAsksOnlyServersThatRest) {
  // No object, or one that keeps each call at once: nothing to do, nothing raised.
  EXPECT_NO_THROW(groupware::BringToRest(Variant()));
  EXPECT_NO_THROW(groupware::BringToRest(Variant(groupware::MakeObject<Probe>())));

  auto* kept = new RestingProbe(false);
  const Variant resting(groupware::ObjectRef::Adopt(kept));
  groupware::BringToRest(resting);
  groupware::BringToRest(resting);
  EXPECT_EQ(kept->rests, 2);

  // A failure to keep is the component's error, with its description.
  const Variant failing(groupware::MakeObject<RestingProbe>(true));
  try {
    groupware::BringToRest(failing);
    FAIL() << "no error raised";
  } catch (const AutomationError& error) {
    EXPECT_STREQ(error.what(), "The store is full");
  }
}

TEST_F(Automation, ByReferenceTextIsCopiedBackOnlyAfterSuccess) {
  std::string text = "quiet";
  groupware::PutProperty(probe_, "Shout", Arg::TextRef(text));
  EXPECT_EQ(text, "quiet!");
  EXPECT_THROW(groupware::PutProperty(probe_, "Shout", Arg::Text("by value")), AutomationError);
  EXPECT_EQ(TextOf([&] { groupware::PutProperty(probe_, "ShoutThenFail", Arg::TextRef(text)); }),
            "Changed, then failed");
  EXPECT_EQ(text, "quiet!") << "the member changed the text, but the call failed";
}

#ifdef _WIN32
// The system code page of the test prefix is Windows-1252, as on a Western European desktop.
TEST_F(Automation, CodePageTextsKeepEveryByte) {
  ASSERT_EQ(GetACP(), 1252u);
  EXPECT_EQ(groupware::ToWide("caf\xE9 \x80"), u"caf\u00E9 \u20AC");
  EXPECT_EQ(groupware::ToWide("a\xFE"
                              "b"),
            u"a\u00FEb");
  EXPECT_EQ(groupware::ToWide(std::string("\0x", 2)), std::u16string(u"\0x", 2));
  EXPECT_EQ(groupware::FromWide(u"\u20AC 5 \u00E9"), "\x80 5 \xE9");
  // No look-alike for a character the code page lacks: A with macron is not 'A'.
  EXPECT_EQ(groupware::FromWide(u"\u0100"), "?");
  EXPECT_EQ(groupware::FromWide(u"a\xD800"
                                "b"),
            "a?b");
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  EXPECT_EQ(groupware::FromWide(groupware::ToWide(every_byte)), every_byte);
}

// Run in a double-byte system code page (Shift-JIS) by a test of its own; skipped elsewhere.
TEST_F(Automation, DoubleByteCodePageTextsKeepEveryByte) {
  if (GetACP() != 932) GTEST_SKIP() << "the system code page is not Shift-JIS";
  EXPECT_EQ(groupware::ToWide("a\x82\xA0"
                              "b"),
            u"a\u3042b");
  EXPECT_EQ(groupware::FromWide(u"a\u3042b"),
            "a\x82\xA0"
            "b");
  // A lead byte without its trail byte is no character: it stands for the character of its
  // value, and what follows it is read on its own.
  EXPECT_EQ(groupware::ToWide("a\x82"), u"a\u0082");
  EXPECT_EQ(groupware::ToWide("\x82 x"), u"\u0082 x");
}
// Run with UTF-8 as the system code page (65001) by a test of its own; skipped elsewhere. There
// the no-best-fit flag is refused: texts came back empty.
TEST_F(Automation, Utf8CodePageTextsKeepEveryCharacter) {
  if (GetACP() != CP_UTF8) GTEST_SKIP() << "the system code page is not UTF-8";
  EXPECT_EQ(groupware::FromWide(u"caf\u00E9 \u20AC"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(groupware::ToWide("caf\xC3\xA9"), u"caf\u00E9");
  // A byte that starts no character stands for the character of its value; the characters
  // beside it stay whole.
  EXPECT_EQ(groupware::ToWide("\xC3\xA9\xFF\xC3\xA9"), u"\u00E9\u00FF\u00E9");
  EXPECT_EQ(groupware::FromWide(u"a\xD800"
                                "b"),
            "a?b");
  // A server's description and a by-reference string come through whole.
  EXPECT_STREQ(groupware::ComponentError(groupware::hr::kFail, u"Acc\u00E8s refus\u00E9").what(),
               "Acc\xC3\xA8s refus\xC3\xA9");
  std::string text = "R\xC3\xA9union";
  groupware::PutProperty(probe_, "Shout", Arg::TextRef(text));
  EXPECT_EQ(text, "R\xC3\xA9union!");
}
#else
TEST_F(Automation, CodePageTextsKeepEveryByte) {
  EXPECT_EQ(groupware::ToWide("caf\xC3\xA9"), u"caf\u00E9");
  // A byte that is no character in the locale's set stands for the character of its value.
  EXPECT_EQ(groupware::ToWide("a\xFE"
                              "b\xC3"),
            u"a\u00FEb\u00C3");
  EXPECT_EQ(groupware::ToWide(std::string("\0x", 2)), std::u16string(u"\0x", 2));
  EXPECT_EQ(groupware::FromWide(u"\u20AC 5"), "\xE2\x82\xAC 5");
  EXPECT_EQ(groupware::FromWide(u"a\xD800"
                                "b"),
            "a?b");

  // A character past a run of ASCII of any length, however the run is scanned.
  for (std::size_t plain = 0; plain <= 17; ++plain) {
    SCOPED_TRACE(plain);
    const std::string ascii(plain, 'a');
    EXPECT_EQ(groupware::ToWide(ascii + "\xC3\xA9z"), std::u16string(plain, u'a') + u"\u00E9z");
    EXPECT_EQ(groupware::FromWide(std::u16string(plain, u'a') + u"\u00E9z"), ascii + "\xC3\xA9z");
  }

  // The C locale names no character set: the code page is Windows-1252, both ways, and its five
  // unassigned bytes are the characters of their values.
  std::setlocale(LC_ALL, "C");
  const struct {
    const char* range;
    std::string bytes;
    std::u16string text;
  } kCLocale[] = {
      {"ASCII", "a\x01~\x7F", u"a\u0001~\u007F"},
      {"0x80-0x9F", "\x80\x93\x94\x96\x9F\x81\x9D", u"\u20AC\u201C\u201D\u2013\u0178\u0081\u009D"},
      {"0xA0-0xFF", "\xA0\xE9t\xE9\xFF", u"\u00A0\u00E9t\u00E9\u00FF"},
  };
  for (const auto& row : kCLocale) {
    SCOPED_TRACE(row.range);
    EXPECT_EQ(groupware::ToWide(row.bytes), row.text);
    EXPECT_EQ(groupware::FromWide(row.text), row.bytes);
  }
  EXPECT_EQ(groupware::FromWide(u"\u0080\u4E2D"), "??");
  std::setlocale(LC_ALL, "C.UTF-8");
}
#endif

}  // namespace
