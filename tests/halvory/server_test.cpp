/*
 * Drives the automation session end to end. Each test signs in through the fixture, walks from the
 * session to RootAccount, adds items and sets their properties by name through the dispatch layer.
 * It then reads the rows back straight from Store() to see what was really written. Proxy builds a
 * fixed set of accounts and grants before each case, and WrongUse runs a table of wrong calls,
 * comparing the exact message each caller reads. Two tests call Invoke directly, to pass a raw
 * UTF-16 argument or to leave out the named put argument.
 */
#include "halvory/server.h"

#include <gtest/gtest.h>

#include <array>

#include "server_fixture.h"

namespace testing_halvory {
namespace {

using groupware::Arg;
using groupware::Variant;

using Server = ServerTest;

// Sets properties through both text forms, by reference and by value. It then checks that each
// date keeps its text as given beside a parsed form, and that fields never set stay empty.
TEST_F(Server, ConverterCallsLandInTheSignedInUsersCalendar) {
  Variant session = SignedIn();
  Variant account = Get(session, "RootAccount");

  Variant appointment = AddItem(account, kAppointment);
  std::string subject = "Budget review";
  // A by-reference text could be written back by the callee; the check after it shows the put
  // leaves the caller's string as it was.
  groupware::PutProperty(appointment, "subject", Arg::TextRef(subject));
  EXPECT_EQ(subject, "Budget review");  // copied back unchanged
  Put(appointment, "StartDate", "12/31/1997 08:30");
  Put(appointment, "EndDate", "12/31/1997 09:15");
  Put(appointment, "BodyText", "Originator: jsmith\r\nResources: Room 4\r\nPeople: alee, bkim\r\n");
  // OnCalendar takes a real boolean; the WrongUse table shows that text or a number is refused.
  groupware::PutProperty(appointment, "OnCalendar", true);

  // By-value texts are as welcome as by-reference ones.
  Variant task = AddItem(account, kTask);
  groupware::PutProperty(task, "subject", Arg::Text("File taxes"));
  groupware::PutProperty(task, "StartDate", Arg::Text("1/2/2005 09:00"));
  groupware::PutProperty(task, "DueDate", Arg::Text("1/2/2005 10:00"));

  // Reading from the store, not through the automation objects, shows what was actually written
  // for the signed-in account.
  std::optional<halvory::Account> tester = Store().FindAccount("tester");
  ASSERT_TRUE(tester);
  EXPECT_EQ(tester->kind, halvory::AccountKind::kUser);
  std::vector<halvory::Item> items = Store().Items(tester->id);
  // Both items belong to tester, the account RootAccount resolved to, and come back in the order
  // they were added.
  ASSERT_EQ(items.size(), 2u);

  const halvory::Item& a = items[0];
  EXPECT_EQ(a.class_name, kAppointment);
  EXPECT_EQ(a.subject, "Budget review");
  ASSERT_TRUE(a.start && a.end);
  EXPECT_EQ(a.start->text, "12/31/1997 08:30");
  // The month/day/year text is kept and also parsed into ISO 8601 form: 12/31/1997 08:30 becomes
  // 1997-12-31T08:30:00.
  EXPECT_EQ(a.start->at, "1997-12-31T08:30:00");
  EXPECT_EQ(a.end->text, "12/31/1997 09:15");
  EXPECT_EQ(a.end->at, "1997-12-31T09:15:00");
  // No DueDate was put on the appointment, so due stays empty; likewise the task below gets no
  // end, body or OnCalendar.
  EXPECT_FALSE(a.due);
  EXPECT_EQ(a.body, "Originator: jsmith\r\nResources: Room 4\r\nPeople: alee, bkim\r\n");
  EXPECT_TRUE(a.on_calendar);

  const halvory::Item& t = items[1];
  EXPECT_EQ(t.class_name, kTask);
  EXPECT_EQ(t.subject, "File taxes");
  ASSERT_TRUE(t.start && t.due);
  EXPECT_EQ(t.due->text, "1/2/2005 10:00");
  EXPECT_EQ(t.due->at, "2005-01-02T10:00:00");
  EXPECT_FALSE(t.end);
  EXPECT_FALSE(t.body);
  EXPECT_FALSE(t.on_calendar);
  // Ids ascend with the order of adding, while uids only have to differ.
  EXPECT_LT(a.id, t.id);
  EXPECT_NE(a.uid, t.uid);
}

// Setting the flag back to false must store false, not keep the earlier true.
TEST_F(Server, OnCalendarCanBeClearedAgain) {
  Variant item = AddItem(Get(SignedIn(), "RootAccount"), kNote);
  groupware::PutProperty(item, "OnCalendar", true);
  groupware::PutProperty(item, "OnCalendar", false);
  EXPECT_FALSE(ItemsOf("tester").at(0).on_calendar);
}

// Each text goes in as class name, subject and body, and must come back byte for byte.
TEST_F(Server, EveryTextIsStoredExactlyAsItArrived) {
  // The NUL entry is built with an explicit length of 10, since a plain literal would end at the
  // NUL. The UTF-8 literal is split so that the letter after the escape is not swallowed as
  // another hex digit.
  const std::vector<std::string> texts = {
      "He said \"hi\" and 'bye'",
      "100% done; 50%s %n %%",
      "a;b;c;;",
      "'); DROP TABLE item; --",
      "back\\slash \\n not a break",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "tab\there\x01\x1F",
      std::string("nul\0inside", 10),
      "  blanks at both ends  ",
      "",
  };
  Variant account = Get(SignedIn(), "RootAccount");
  for (const std::string& text : texts) {
    // An empty class name is swapped for X, since Add refuses an empty class name (see
    // AddWithoutAClass).
    Variant item = AddItem(account, text.empty() ? "X" : text);
    Put(item, "subject", text);
    // The body repeats the text around CRLF, so line breaks inside a body are checked too.
    Put(item, "BodyText", text + "\r\n" + text);
  }
  std::vector<halvory::Item> items = ItemsOf("tester");
  ASSERT_EQ(items.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // PrintToString escapes control bytes and the NUL, so the trace names the failing text
    // readably.
    SCOPED_TRACE(testing::PrintToString(texts[i]));
    EXPECT_EQ(items[i].class_name, texts[i].empty() ? "X" : texts[i]);
    EXPECT_EQ(items[i].subject, texts[i]);
    EXPECT_EQ(items[i].body, texts[i] + "\r\n" + texts[i]);
  }
}

// The signed-in user comes from HALVORY_USER. A name with an accent, a quote, a semicolon and a
// percent sign must find its account exactly, and items land under it and none under tester.
TEST_F(Server, OddUserNamesSignInExactly) {
  const std::string name = "Zo\xC3\xAB O'Neil; \"100%\"";
  ScopedEnv user("HALVORY_USER", name);
  Variant item = AddItem(Get(SignedIn(), "RootAccount"), kNote);
  Put(item, "subject", "mine");
  ASSERT_EQ(ItemsOf(name).size(), 1u);
  EXPECT_EQ(ItemsOf(name)[0].subject, "mine");
  EXPECT_TRUE(ItemsOf("tester").empty());
}

// Calls Invoke directly so the subject can arrive as UTF-16 holding an unpaired high surrogate,
// which the fixture's text helpers cannot express. The put must still succeed.
TEST_F(Server, ALoneSurrogateIsReplacedRatherThanFatal) {
  Variant item = AddItem(Get(SignedIn(), "RootAccount"), kNote);
  groupware::DispatchObject* object = item.Object();
  groupware::DispId id = 0;
  ASSERT_EQ(object->GetIdOfName(u"subject", &id), groupware::hr::kOk);
  // 0xD800 is a high surrogate, with no low surrogate after it.
  std::array<Variant, 1> args = {Variant(std::u16string{u'a', char16_t(0xD800), u'b'})};
  // A property put names its value with kDispIdPropertyPut; APutWithoutTheNamedValueIsRefused
  // leaves this out to see it refused.
  const groupware::DispId named[] = {groupware::kDispIdPropertyPut};
  groupware::ExcepInfo excep;
  EXPECT_EQ(object->Invoke(id, groupware::kInvokePropertyPut, args, named, nullptr, &excep),
            groupware::hr::kOk);
  // The literal is split after the escape so that b is not read as part of it; a and b survive
  // around the replaced unit.
  EXPECT_EQ(ItemsOf("tester").at(0).subject,
            "a\xEF\xBF\xBD"
            "b");
}

// Accounts of every standing towards the signed-in user "tester".
class Proxy : public ServerTest,
              public testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  // Grant gives the first account's calendar to the second. alee, Room 4 and the oddly named
  // resource grant tester, Room 5 grants nobody, and bkim grants only alee. So tester gains
  // nothing through alee. tester signs in first so the grants can name it.
  void SetUp() override {
    ServerTest::SetUp();
    Store().SignIn("tester");
    Store().AddAccount("alee", halvory::AccountKind::kUser);
    Store().AddAccount("bkim", halvory::AccountKind::kUser);
    Store().AddAccount("Room 4", halvory::AccountKind::kResource);
    Store().AddAccount("Room 5", halvory::AccountKind::kResource);
    Store().AddAccount("O'Brien \"B\" 5%; \xC3\xA9", halvory::AccountKind::kResource);
    Store().Grant("alee", "tester");
    Store().Grant("Room 4", "tester");
    Store().Grant("O'Brien \"B\" 5%; \xC3\xA9", "tester");
    Store().Grant("bkim", "alee");
  }
};

TEST_P(Proxy, OpensOnlyCalendarsThatGrantedAccess) {
  // An empty expected error means the proxy must succeed.
  auto [name, error] = GetParam();
  Variant session = SignedIn();
  Variant account;
  std::string raised =
      ErrorOf([&] { groupware::CallMethod(session, "proxy", {Arg::Text(name)}, &account); });
  if (*error) {
    EXPECT_EQ(raised, error);
    // A refused proxy leaves the out value empty.
    EXPECT_TRUE(account.IsEmpty());
    return;
  }
  ASSERT_EQ(raised, "(no error)");
  // Items added through the proxied account belong to its owner, not to tester.
  Put(AddItem(account, kAppointment), "subject", "by proxy");
  ASSERT_EQ(ItemsOf(name).size(), 1u);
  EXPECT_EQ(ItemsOf(name)[0].subject, "by proxy");
  EXPECT_TRUE(ItemsOf("tester").empty());
}

// Names match exactly, so a different case, a trailing blank and the empty name all miss, and
// tester cannot proxy itself. In these messages only the names with outer blanks, or no
// characters, are quoted.
INSTANTIATE_TEST_SUITE_P(Rules, Proxy,
                         testing::Values(std::pair{"alee", ""}, std::pair{"Room 4", ""},
                                         std::pair{"O'Brien \"B\" 5%; \xC3\xA9", ""},
                                         std::pair{"Room 5", "No proxy access to Room 5"},
                                         std::pair{"bkim", "No proxy access to bkim"},
                                         std::pair{"tester", "No proxy access to tester"},
                                         std::pair{"Nobody", "No account named Nobody"},
                                         std::pair{"room 4", "No account named room 4"},
                                         std::pair{"Room 4 ", "No account named \"Room 4 \""},
                                         std::pair{"", "No account named \"\""}));

// Every way of calling a member wrongly, with what the caller reads.
struct Misuse {
  // Becomes the instance's test name.
  const char* name;
  // Gets the signed-in session and a fresh note, and makes one wrong call on either.
  std::function<void(const Variant& session, const Variant& item)> call;
  // The exact text ErrorOf must return.
  const char* error;
};

class WrongUse : public ServerTest, public testing::WithParamInterface<Misuse> {};

TEST_P(WrongUse, RaisesAClearError) {
  Variant session = SignedIn();
  // Each case gets its own signed-in session and its own note.
  Variant item = AddItem(Get(session, "RootAccount"), kNote);
  EXPECT_EQ(ErrorOf([&] { GetParam().call(session, item); }), GetParam().error);
}

// Walks session, RootAccount, Calendar and Messages, reusing one Variant as each step's out value.
Variant Messages(const Variant& session) {
  Variant folder;
  groupware::GetValue(session, "RootAccount", &folder);
  groupware::GetValue(folder, "Calendar", &folder);
  groupware::GetValue(folder, "Messages", &folder);
  return folder;
}

// Member names are case sensitive, Login takes no arguments and cannot be put, values cannot be
// called as methods, and Add needs a non-empty text and a 32-bit integer. Item errors end with the
// count of this run's items in the store.
const Misuse kMisuses[] = {
    {"UnknownMember",
     [](const Variant& s, const Variant&) { groupware::CallMethod(s, "Logout", {}, nullptr); },
     "Method 'Logout' not supported by automation object"},
    {"NamesAreCaseSensitive",
     [](const Variant&, const Variant& i) { groupware::PutProperty(i, "Subject", Arg::Text("x")); },
     "Method 'Subject' not supported by automation object"},
    {"RootAccountBeforeLogin",
     [](const Variant&, const Variant&) {
       // A new session object, never logged in, so RootAccount and proxy must refuse.
       Variant fresh = groupware::CreateObject(halvory::kSessionClassId), r;
       groupware::GetValue(fresh, "RootAccount", &r);
     },
     "Not signed in: call Login first"},
    {"ProxyBeforeLogin",
     [](const Variant&, const Variant&) {
       Variant fresh = groupware::CreateObject(halvory::kSessionClassId), r;
       groupware::CallMethod(fresh, "proxy", {Arg::Text("tester")}, &r);
     },
     "Not signed in: call Login first"},
    {"LoginWithAnArgument",
     [](const Variant& s, const Variant&) {
       groupware::CallMethod(s, "Login", {Arg::Text("tester")}, nullptr);
     },
     "Login takes no arguments"},
    {"LoginAsAPut",
     [](const Variant& s, const Variant&) { groupware::PutProperty(s, "Login", true); },
     "Login cannot be set"},
    {"RootAccountCalledAsAMethod",
     [](const Variant& s, const Variant&) {
       Variant r;
       groupware::CallMethod(s, "RootAccount", {}, &r);
     },
     "RootAccount is a value, not a method"},
    {"ProxyWithoutAName",
     [](const Variant& s, const Variant&) {
       Variant r;
       groupware::CallMethod(s, "proxy", {}, &r);
     },
     "proxy takes one argument, the name of a user or resource"},
    {"ProxyWithANumber",
     [](const Variant& s, const Variant&) {
       Variant r;
       // The braced 4 is a number, not a text.
       groupware::CallMethod(s, "proxy", {4}, &r);
     },
     "The name given to proxy must be a text"},
    {"CalendarSet",
     [](const Variant& s, const Variant&) {
       groupware::PutProperty(ServerTest::Get(s, "RootAccount"), "Calendar", Arg::Text("x"));
     },
     "Calendar cannot be set"},
    {"MessagesCalledWithAnArgument",
     [](const Variant& s, const Variant&) {
       Variant folder = ServerTest::Get(ServerTest::Get(s, "RootAccount"), "Calendar"), r;
       groupware::CallMethod(folder, "Messages", {1}, &r);
     },
     "Messages is a value, not a method"},
    {"AddWithOneArgument",
     [](const Variant& s, const Variant&) {
       Variant r;
       groupware::CallMethod(Messages(s), "Add", {Arg::Text(kNote)}, &r);
     },
     "Add takes two arguments, a class name and a number"},
    {"AddReadAsAValue",
     [](const Variant& s, const Variant&) { (void)ServerTest::Get(Messages(s), "Add"); },
     "Add takes two arguments, a class name and a number"},
    {"AddWithANumberForTheClass",
     [](const Variant& s, const Variant&) {
       Variant r;
       groupware::CallMethod(Messages(s), "Add", {3, 3}, &r);
     },
     "The class name given to Add must be a text"},
    {"AddWithTextForTheNumber",
     [](const Variant& s, const Variant&) {
       Variant r;
       // A number written as text is refused, not converted.
       groupware::CallMethod(Messages(s), "Add", {Arg::Text(kNote), Arg::Text("3")}, &r);
     },
     "The second argument of Add must be a 32-bit integer"},
    {"AddWithoutAClass",
     [](const Variant& s, const Variant&) {
       Variant r;
       groupware::CallMethod(Messages(s), "Add", {Arg::Text(""), 3}, &r);
     },
     "Add needs a class name"},
    {"SubjectRead", [](const Variant&, const Variant& i) { (void)ServerTest::Get(i, "subject"); },
     "subject can only be set; the store holds 0 items of this run"},
    {"SubjectSetToANumber",
     [](const Variant&, const Variant& i) { groupware::PutProperty(i, "subject", 5); },
     "subject must be a text; the store holds 0 items of this run"},
    {"BodyTextSetToABoolean",
     [](const Variant&, const Variant& i) { groupware::PutProperty(i, "BodyText", true); },
     "BodyText must be a text; the store holds 0 items of this run"},
    {"StartDateSetToANumber",
     [](const Variant&, const Variant& i) { groupware::PutProperty(i, "StartDate", 19971231); },
     "StartDate must be a text; the store holds 0 items of this run"},
    {"OnCalendarSetToText",
     [](const Variant&, const Variant& i) {
       groupware::PutProperty(i, "OnCalendar", Arg::Text("true"));
     },
     "OnCalendar must be a boolean; the store holds 0 items of this run"},
    {"OnCalendarSetToANumber",
     [](const Variant&, const Variant& i) { groupware::PutProperty(i, "OnCalendar", 1); },
     "OnCalendar must be a boolean; the store holds 0 items of this run"},
};

// The name generator makes each instance read as Members/WrongUse.RaisesAClearError/ followed by
// its Misuse name.
INSTANTIATE_TEST_SUITE_P(Members, WrongUse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                           return info.param.name;
                         });

// Omits the named put argument, which Invoke must turn into an exception with a description,
// leaving the subject unset.
TEST_F(Server, APutWithoutTheNamedValueIsRefused) {
  Variant item = AddItem(Get(SignedIn(), "RootAccount"), kNote);
  groupware::DispId id = 0;
  ASSERT_EQ(item.Object()->GetIdOfName(u"subject", &id), groupware::hr::kOk);
  std::array<Variant, 1> args = {Variant(std::u16string(u"x"))};
  groupware::ExcepInfo excep;
  // kException means the reason is carried in excep.description.
  EXPECT_EQ(item.Object()->Invoke(id, groupware::kInvokePropertyPut, args, {}, nullptr, &excep),
            groupware::hr::kException);
  EXPECT_EQ(excep.description,
            u"subject is set with exactly one value; the store holds 1 item of this run");
  EXPECT_FALSE(ItemsOf("tester").at(0).subject);
}

}  // namespace
}  // namespace testing_halvory
