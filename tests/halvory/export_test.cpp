// halvory export read back by three strict readers: every value byte for byte, every item in a
// form RFC 5545 allows, and the file it replaces replaced whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "export_support.h"

namespace testing_halvory {
namespace {

using halvory::DateField;
using testing_files::ReadFile;
using testing_files::WriteFile;

// An item as the test stores it, its body "body".
struct StoredItem {
  // The class decides the component: appointments are expected as VEVENT, tasks as VTODO, and any
  // other class as VJOURNAL.
  std::string class_name;
  std::optional<std::string> subject;
  // These are ISO texts passed to SetDate unchecked, so malformed values such as "y" or an hour of
  // 24 reach the store exactly as given. An absent optional leaves that date unset.
  std::optional<std::string> start, end, due;
};

// Adds to HalvoryCommand a way to export, to read the export back, and to build from the store
// what each reader should find.
class Export : public HalvoryCommand {
 protected:
  // Exports into a file of the test's folder and returns what the readers found there.
  std::map<std::string, std::vector<ReadComponent>> ExportAndReadBack(
      const std::string& expected_err = "") {
    // The file sits in the test's own folder, so each test starts without an earlier export.
    std::string file = dir_.File("export.ics");
    ProcessResult result = Halvory({"export", "--output", file});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // An empty expected_err means the export must print no warnings at all.
    EXPECT_EQ(result.err, expected_err);
    EXPECT_EQ(result.out, "");
    // Standard output gets the same calendar, and the same warnings go to standard error.
    ProcessResult to_stdout = Halvory({"export"});
    EXPECT_EQ(to_stdout.exit_code, 0);
    EXPECT_EQ(to_stdout.err, expected_err);
    // (but a DTSTAMP that is the time of the export, which the next second changes).
    EXPECT_EQ(WithoutStamps(to_stdout.out), WithoutStamps(ReadFile(file)));
    // Only the file is handed to the readers; standard output was checked above against that file.
    return ReadBack(file);
  }

  // Drops every line that begins with "DTSTAMP:". getline splits at "\n" and leaves a "\r" at the
  // end of each line, which is kept, and every kept line is ended with "\n".
  static std::string WithoutStamps(const std::string& calendar) {
    std::string out;
    std::istringstream lines(calendar);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("DTSTAMP:")) out += line + "\n";
    }
    return out;
  }

  // The component each item is expected as, every text as it is stored; `dates` adds dates and
  // extensions.
  std::vector<ReadComponent> Expected(
      std::vector<std::pair<std::string, std::map<std::string, std::string>>> forms) {
    // The store's items are taken in the order they were added, and forms[i] describes the i-th of
    // them.
    std::vector<halvory::Item> items = Store().Items(Tester().id);
    EXPECT_EQ(items.size(), forms.size());
    std::vector<ReadComponent> expected;
    // When the counts differ, the check above has already failed; the loop then stops at the
    // shorter list.
    for (std::size_t i = 0; i < items.size() && i < forms.size(); ++i) {
      const halvory::Item& item = items[i];
      // Every component is expected to carry UID, a DTSTAMP equal to the item's stored time of
      // change, and X-HALVORY-CLASS. SUMMARY and DESCRIPTION are expected only when the store
      // holds them.
      ReadComponent component{
          forms[i].first,
          {{"UID", item.uid}, {"DTSTAMP", item.changed_at}, {"X-HALVORY-CLASS", item.class_name}}};
      if (item.subject) component.properties["SUMMARY"] = *item.subject;
      if (item.body) component.properties["DESCRIPTION"] = *item.body;
      // Entries from the form are added last, so a form can set a property that the lines above
      // also set.
      for (const auto& [name, value] : forms[i].second) component.properties[name] = value;
      expected.push_back(std::move(component));
    }
    return expected;
  }

  // Stores the item with the body "body" and with only the dates it names, and returns the store's
  // id for it.
  std::int64_t AddDated(const StoredItem& item) {
    std::int64_t id = AddStoredItem(item.class_name, item.subject, "body");
    if (item.start) SetDate(id, DateField::kStart, *item.start);
    if (item.end) SetDate(id, DateField::kEnd, *item.end);
    if (item.due) SetDate(id, DateField::kDue, *item.due);
    return id;
  }

  // Suits tests whose items have no dates and no class that maps to an event or a to-do: each item
  // is expected as a plain VJOURNAL with only its texts.
  std::vector<ReadComponent> AllJournals() {
    std::size_t count = Store().Items(Tester().id).size();
    return Expected(std::vector<std::pair<std::string, std::map<std::string, std::string>>>(
        count, {"VJOURNAL", {}}));
  }

  // Each reader found each component as expected; at most a few differences are shown.
  static void ExpectEveryReaderFinds(const std::map<std::string, std::vector<ReadComponent>>& found,
                                     const std::vector<ReadComponent>& expected) {
    // A missing reader makes ASSERT_NE return from this whole function, so the readers after it
    // and the order check below are skipped.
    for (const char* reader : {"strict", "icalendar", "vobject"}) {
      SCOPED_TRACE(reader);
      auto it = found.find(reader);
      ASSERT_NE(it, found.end());
      ASSERT_EQ(it->second.size(), expected.size());
      // vobject keeps the components of one kind together: each is found by its UID.
      std::map<std::string, const ReadComponent*> by_uid;
      // A component without a UID never enters the map, so it is reported as "nothing" for the
      // item it should have matched.
      for (const ReadComponent& component : it->second) {
        auto uid = component.properties.find("UID");
        if (uid != component.properties.end()) by_uid[uid->second] = &component;
      }
      int shown = 0;
      // At most five mismatches are reported per reader, so that a large failing case does not
      // flood the log.
      for (std::size_t i = 0; i < expected.size() && shown < 5; ++i) {
        auto read = by_uid.find(expected[i].properties.at("UID"));
        if (read != by_uid.end() && *read->second == expected[i]) continue;
        ++shown;
        ADD_FAILURE() << "item " << i + 1 << " came back as\n"
                      << (read == by_uid.end() ? "nothing" : testing::PrintToString(*read->second))
                      << "\ninstead of\n"
                      << testing::PrintToString(expected[i]);
      }
    }
    // The file holds the items in the order they were added.
    if (auto strict = found.find("strict"); strict != found.end()) {
      // Order is checked only on the strict reader's list, since vobject groups components by
      // kind.
      for (std::size_t i = 0; i < expected.size() && i < strict->second.size(); ++i) {
        EXPECT_EQ(strict->second[i].properties.at("UID"), expected[i].properties.at("UID"));
      }
    }
  }

  // An export onto file is refused for reason, with nothing on standard output.
  void ExpectExportRefused(const std::string& file, const std::string& reason) {
    // A refusal must exit with 1, write exactly one line to standard error naming the file and the
    // reason, and write nothing to standard output.
    ProcessResult result = Halvory({"export", "--output", file});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "halvory export: Cannot write the calendar to " + file + ": " + reason + "\n");
    EXPECT_EQ(result.out, "");
  }
};

TEST_F(Export, ValuesOfSeventyTo230OctetsComeBackWholeAtEveryFoldPosition) {
  // One-, two-, three- and four-octet characters, each run shifted by 0 to 3 octets of ASCII so
  // that a fold falls at every offset inside a character; SUMMARY and DESCRIPTION start their
  // values at different columns.
  const std::string units[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  // There are 161 lengths times 4 units, giving 644 items. Each value begins with length %
  // unit.size() octets of 'x' and is filled with whole units. For example, length 71 with the
  // four-octet unit gives 3 'x' followed by 17 units.
  for (std::size_t length = 70; length <= 230; ++length) {
    for (const std::string& unit : units) {
      std::string value(length % unit.size(), 'x');
      while (value.size() < length) value += unit;
      // This always holds, because the padding makes the remainder a whole number of units.
      ASSERT_EQ(value.size(), length);
      // The same value goes into both subject and body. They start at different columns, so their
      // folds fall at different offsets.
      AddStoredItem(testing_halvory::kNote, value, value);
    }
  }
  ExpectEveryReaderFinds(ExportAndReadBack(), AllJournals());
}

TEST_F(Export, EveryControlCharacterEscapeAndLineBreakComesBackByteForByte) {
  std::vector<std::string> values;
  // Each of the 32 control octets is tried alone, between two letters, and at octet 71 of a
  // 151-octet value, near where a line is folded.
  for (int c = 0; c < 0x20; ++c) {
    values.push_back(std::string(1, static_cast<char>(c)));
    values.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
    values.push_back(std::string(70, 'x') + static_cast<char>(c) + std::string(80, 'y'));
  }
  values.insert(values.end(), {
                                  "\x7F",
                                  "del\x7Finside",
                                  std::string("nul\0inside", 10),
                                  std::string("\0\0", 2),
                                  ",;\\",
                                  "a,b;c\\d",
                                  "\\n is not a line break",
                                  "\\",
                                  "ends with \\",
                                  "\\\\;",
                                  "a\r\nb",
                                  "a\nb",
                                  "a\rb",
                                  "a\r\r\nb",
                                  "a\r\n\nb",
                                  "a\n\r\nb",
                                  "\r\n",
                                  "\r",
                                  "\n",
                                  "a\r\n",
                                  "\r\na",
                                  "Originator: jsmith\r\nResources: Room 4\r\nPeople: alee\r\n",
                                  "\xE2\x90\x81",              // U+2401, the picture of SOH
                                  "\xE2\x90\xA6",              // U+2426, the export's marker
                                  "\xE2\x90\xA6\xE2\x90\x81",  // both
                                  "\x01\xE2\x90\x81",          // SOH and its picture
                                  "\xE2\x90\xA1\x7F",          // DEL's picture and DEL
                                  "\xE2\x90\x80" + std::string(1, '\0'),
                                  "\xE2\x90\xA0\xE2\x90\xA4",  // pictures that mean nothing
                                  " leading blank",
                                  "trailing blank ",
                                  "  ",
                                  "\t",
                                  "a\tb",
                                  "\xC2\x85\xC2\x9B",          // C1 controls are allowed
                                  "\xE2\x80\xA8\xE2\x80\xA9",  // line and paragraph separators
                                  "\xEF\xBB\xBF"
                                  "byte order mark",
                                  "",
                                  "C:\\Users\\name\\notes.txt",
                                  "\\N \\n \\, \\; \\\\ \\: \\x \\",
                                  "\\\r\n\\\n\\\x01",
                                  "100%2C 50%3A 7%3B %5Cn %5C %2c %% %",
                                  "%\\ %2\\, %5\\C \\%2C",
                              });
  // Escapes, line breaks and pictures across the fold at every offset.
  for (int k = 60; k <= 80; ++k) {
    std::string value(static_cast<std::size_t>(k), 'x');
    for (int i = 0; i < 3; ++i) value += "\\,;\r\n\x01\xE2\x82\xAC\xE2\x90\x81\t";
    values.push_back(value);
  }
  for (const std::string& value : values) {
    // As the class too: it goes into X-HALVORY-CLASS, which libical escapes its own way.
    AddStoredItem(value, value, value);
  }
  ExpectEveryReaderFinds(ExportAndReadBack(), AllJournals());
}

TEST_F(Export, BytesThatAreNotUtf8ComeBackAsReplacementCharacters) {
  // The server never stores them (it receives UTF-16); a store changed by hand may hold them.
  AddStoredItem(testing_halvory::kNote,
                "a\xFF"
                "b\xC3",
                "\x80");
  // The second export to standard output must print no warnings for these bytes either, since
  // expected_err defaults to empty.
  std::map<std::string, std::vector<ReadComponent>> found = ExportAndReadBack();
  std::vector<ReadComponent> expected = AllJournals();
  // Each ill-formed sequence is expected to become one three-octet replacement character: the lone
  // 0xFF, and the "\xC3" that ends the text without its continuation octet.
  expected[0].properties["SUMMARY"] =
      "a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD";
  // A lone continuation octet also becomes a single replacement character.
  expected[0].properties["DESCRIPTION"] = "\xEF\xBF\xBD";
  ExpectEveryReaderFinds(found, expected);
}

// One item of a class with these dates, and what every reader finds: the component it is
// written as, its dates and extensions, and the warnings on standard error.
struct FormCase {
  // The name is used both as the test name and, through PrintTo, as the whole printout of the
  // parameter when gtest shows it.
  const char* name;
  StoredItem item;
  // The kind and properties of the single expected component, passed to Expected.
  std::pair<std::string, std::map<std::string, std::string>> form;  // kind, dates and extensions
  std::string warnings;
  friend void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
};

// Combines the Export helpers with GetParam, so one fixture serves both the Kinds and Warned
// instantiations.
class ExportForm : public Export, public testing::WithParamInterface<FormCase> {};

TEST_P(ExportForm, GoesInTheClosestValidForm) {
  // Only one item is stored, which is why every warning in these cases names item 1.
  AddDated(GetParam().item);
  ExpectEveryReaderFinds(ExportAndReadBack(GetParam().warnings), Expected({GetParam().form}));
}

// Two times on the same day, the first earlier. They are used in order for valid ranges and
// reversed or repeated for end-not-after-start cases.
const std::string k0830 = "1997-12-31T08:30:00", k0915 = "1997-12-31T09:15:00";
const std::string kAppt = testing_halvory::kAppointment, kTodo = testing_halvory::kTask,
                  kJournal = testing_halvory::kNote;

// The warnings of the first item, each on its line.
std::string Warnings(std::initializer_list<std::string> whats) {
  std::string out;
  for (const std::string& what : whats) out += "halvory export: warning: item 1 " + what + "\n";
  return out;
}
// An empty string, which ExportAndReadBack treats as nothing on standard error.
const std::string kNoWarnings;
const std::string kEventNeeds = ", which an event needs; written as a journal entry (VJOURNAL)";

// Cases with no warnings: each item takes its class's own component, and journal entries keep end
// and due dates only as extensions.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExportForm,
    testing::Values(
        FormCase{"AppointmentIsAnEvent",
                 {kAppt, "meeting", k0830, k0915, {}},
                 {"VEVENT", {{"DTSTART", k0830}, {"DTEND", k0915}}},
                 kNoWarnings},
        FormCase{"TaskIsAToDo",
                 {kTodo, "taxes", k0830, {}, k0915},
                 {"VTODO", {{"DTSTART", k0830}, {"DUE", k0915}}},
                 kNoWarnings},
        FormCase{"TaskWithOnlyADueDate",
                 {kTodo, "only due", {}, {}, k0915},
                 {"VTODO", {{"DUE", k0915}}},
                 kNoWarnings},
        FormCase{"NoteIsAJournalEntry",
                 {kJournal, "trip", k0830, {}, {}},
                 {"VJOURNAL", {{"DTSTART", k0830}}},
                 kNoWarnings},
        FormCase{"OtherClassIsAJournalEntry",
                 {"HV.MESSAGE.PHONE", {}, {}, {}, {}},
                 {"VJOURNAL", {}},
                 kNoWarnings},
        // A journal entry has no end or due date: kept as extensions, unwarned.
        FormCase{
            "NoteKeepsEndAndDueAsExtensions",
            {kJournal, "all dates", k0830, k0915, k0915},
            {"VJOURNAL", {{"DTSTART", k0830}, {"X-HALVORY-END", k0915}, {"X-HALVORY-DUE", k0915}}},
            kNoWarnings},
        FormCase{"YearFive",
                 {kAppt, "year 5", "0005-01-02T09:00:00", "0005-01-02T10:00:00", {}},
                 {"VEVENT", {{"DTSTART", "0005-01-02T09:00:00"}, {"DTEND", "0005-01-02T10:00:00"}}},
                 kNoWarnings},
        // libical 3.0 writes no year after 3000.
        FormCase{"YearThreeThousand",
                 {kTodo, "year 3000", {}, {}, "3000-12-31T23:59:59"},
                 {"VTODO", {{"DUE", "3000-12-31T23:59:59"}}},
                 kNoWarnings}),
    [](const auto& info) { return std::string(info.param.name); });

// When a start is unusable, two warnings are expected in this order: the first keeps the value as
// X-HALVORY-START, and the second explains why the appointment becomes a journal entry.
INSTANTIATE_TEST_SUITE_P(
    Warned, ExportForm,
    testing::Values(
        FormCase{"AppointmentWithoutStartIsAJournalEntry",
                 {kAppt, "cut short", {}, {}, {}},
                 {"VJOURNAL", {}},
                 Warnings({"\"cut short\": it has no start date" + kEventNeeds})},
        FormCase{"WithoutSubjectOrStart",
                 {kAppt, {}, {}, k0915, {}},
                 {"VJOURNAL", {{"X-HALVORY-END", k0915}}},
                 Warnings({"(no subject): it has no start date" + kEventNeeds})},
        FormCase{
            "EndBeforeStart",
            {kAppt, "ends first", k0915, k0830, {}},
            {"VEVENT", {{"DTSTART", k0915}, {"X-HALVORY-END", k0830}}},
            Warnings({"\"ends first\": its end is not after its start; kept as X-HALVORY-END"})},
        FormCase{
            "EndAtStart",
            {kAppt, "no length", k0830, k0830, {}},
            {"VEVENT", {{"DTSTART", k0830}, {"X-HALVORY-END", k0830}}},
            Warnings({"\"no length\": its end is not after its start; kept as X-HALVORY-END"})},
        FormCase{"DueBeforeStart",
                 {kTodo, "due first", k0915, {}, k0830},
                 {"VTODO", {{"DTSTART", k0915}, {"X-HALVORY-DUE", k0830}}},
                 Warnings({"\"due first\": its due date is not after its start; kept as "
                           "X-HALVORY-DUE"})},
        FormCase{"StartNotADate",
                 {kAppt, "bad start", "y", k0915, {}},
                 {"VJOURNAL", {{"X-HALVORY-START", "y"}, {"X-HALVORY-END", k0915}}},
                 Warnings({"\"bad start\": its start \"y\" is not a date; kept as X-HALVORY-START",
                           "\"bad start\": its start is not a date" + kEventNeeds})},
        FormCase{"EndNoSuchDay",
                 {kAppt, "bad end", k0830, "1997-02-30T10:00:00", {}},
                 {"VEVENT", {{"DTSTART", k0830}, {"X-HALVORY-END", "1997-02-30T10:00:00"}}},
                 Warnings({"\"bad end\": its end \"1997-02-30T10:00:00\" is not a date; kept as "
                           "X-HALVORY-END"})},
        FormCase{"DueNoSuchHour",
                 {kTodo, "bad due", {}, {}, "2005-01-02T24:00:00"},
                 {"VTODO", {{"X-HALVORY-DUE", "2005-01-02T24:00:00"}}},
                 Warnings({"\"bad due\": its due \"2005-01-02T24:00:00\" is not a date; kept as "
                           "X-HALVORY-DUE"})},
        FormCase{"SubjectShownWithItsControlsEscaped",
                 {kAppt, "\x1B[2Jhostile\nsubject", {}, {}, {}},
                 {"VJOURNAL", {}},
                 Warnings({"\"\\x1B[2Jhostile\\nsubject\": it has no start date" + kEventNeeds})},
        FormCase{"StartWithAControlShownEscaped",
                 {kAppt, {}, "2005-13-01T00:00:00\x01", {}, {}},
                 {"VJOURNAL", {{"X-HALVORY-START", "2005-13-01T00:00:00\x01"}}},
                 Warnings({"(no subject): its start \"2005-13-01T00:00:00\\x01\" is not a date; "
                           "kept as X-HALVORY-START",
                           "(no subject): its start is not a date" + kEventNeeds})},
        FormCase{"YearAfterThreeThousand",
                 {kAppt, "year 3001", "3001-01-02T09:00:00", "3001-01-02T10:00:00", {}},
                 {"VJOURNAL",
                  {{"X-HALVORY-START", "3001-01-02T09:00:00"},
                   {"X-HALVORY-END", "3001-01-02T10:00:00"}}},
                 Warnings({"\"year 3001\": its start \"3001-01-02T09:00:00\" is after the year "
                           "3000, which the calendar cannot hold; kept as X-HALVORY-START",
                           "\"year 3001\": its end \"3001-01-02T10:00:00\" is after the year 3000, "
                           "which the calendar cannot hold; kept as X-HALVORY-END",
                           "\"year 3001\": its start is after the year 3000, and an event needs "
                           "one the calendar can hold; written as a journal entry (VJOURNAL)"})}),
    [](const auto& info) { return std::string(info.param.name); });

// Warnings count items from 1 in the order they were added, unwarned ones included. So "cut short"
// is item 2 and "bad due" is item 4, and item 5 is still written as usual after them.
TEST_F(Export, WarningsNameEachItemsPositionAndTheItemsAfterThemAreWrittenAsUsual) {
  AddDated({kAppt, "meeting", k0830, k0915, {}});
  AddDated({kAppt, "cut short", {}, {}, {}});
  AddDated({kJournal, "trip", k0830, {}, {}});
  AddDated({kTodo, "bad due", {}, {}, "2005-01-02T24:00:00"});
  AddDated({kJournal, "after the bad ones", k0830, {}, {}});
  const std::string warning = "halvory export: warning: item ";
  ExpectEveryReaderFinds(
      ExportAndReadBack(warning + "2 \"cut short\": it has no start date" + kEventNeeds + "\n" +
                        warning +
                        "4 \"bad due\": its due \"2005-01-02T24:00:00\" is not a date; kept as "
                        "X-HALVORY-DUE\n"),
      Expected({{"VEVENT", {{"DTSTART", k0830}, {"DTEND", k0915}}},
                {"VJOURNAL", {}},
                {"VJOURNAL", {{"DTSTART", k0830}}},
                {"VTODO", {{"X-HALVORY-DUE", "2005-01-02T24:00:00"}}},
                {"VJOURNAL", {{"DTSTART", k0830}}}}));
}

TEST_F(Export, ATimeOfChangeThatIsNoDateIsStampedWithTheTimeOfTheExport) {
  std::int64_t unstamped = AddDated({kJournal, "never changed", {}, {}, {}});
  // Committing first lets the raw connection below write without conflicting with the test's own
  // session.
  Store().EndSession();  // the item committed, so that another connection may write
  RawDb(store_path_)
      .Run("UPDATE item SET changed_at = 'never' WHERE id = ?1", {std::to_string(unstamped)});
  // Now in UTC as the readers give a DTSTAMP, whole seconds, which compare as text.
  auto now = [] {
    // Gives the current UTC time as a fixed-width 20-character text ending in "Z". Because every
    // field is zero-padded, text order matches time order.
    std::time_t time = std::time(nullptr);
    std::tm utc;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", ::gmtime_r(&time, &utc));
    return std::string(text);
  };
  // The before and after times bracket both exports run by ExportAndReadBack, so either DTSTAMP
  // falls between them.
  const std::string before = now();
  std::map<std::string, std::vector<ReadComponent>> found =
      ExportAndReadBack(Warnings({"\"never changed\": its time of change \"never\" is not a date; "
                                  "DTSTAMP is the time of the export"}));
  const std::string after = now();
  for (auto& [reader, components] : found) {
    for (ReadComponent& component : components) {
      // 20 is 19 characters of date and time plus the "Z" of UTC.
      EXPECT_EQ(component.properties["DTSTAMP"].size(), 20u) << reader;
      EXPECT_GE(component.properties["DTSTAMP"], before) << reader;
      EXPECT_LE(component.properties["DTSTAMP"], after) << reader;
      // Once the stamp is checked, it is set back to the stored "never", because Expected builds
      // DTSTAMP from the item's stored time of change.
      component.properties["DTSTAMP"] = "never";
    }
  }
  ExpectEveryReaderFinds(found, Expected({{"VJOURNAL", {}}}));
}

// The store, a link to it and its journal are refused, and the file stays as it was.
TEST_F(Export, OntoTheStoreOrALinkToItIsRefusedAndTheStoreStaysAsItWas) {
  AddStoredItem(testing_halvory::kNote, "kept", "body");
  store_.reset();  // the test's own connection, so that the store file is whole on disk
  std::filesystem::create_symlink(store_path_, dir_.File("symlink.ics"));
  std::filesystem::create_hard_link(store_path_, dir_.File("hardlink.ics"));
  const std::string before = ReadFile(store_path_);
  ASSERT_FALSE(before.empty());
  // The first four paths reach the store's own file: directly, through a symbolic link, through a
  // hard link, and through a path with "/./" in it. The last two are named after the store's
  // journal files.
  const std::pair<std::string, std::string> cases[] = {
      {store_path_, "it is the store " + store_path_ + " itself"},
      {dir_.File("symlink.ics"), "it is the store " + store_path_ + " itself"},
      {dir_.File("hardlink.ics"), "it is the store " + store_path_ + " itself"},
      {dir_.path() + "/./halvory.db", "it is the store " + store_path_ + " itself"},
      {store_path_ + "-wal", "it is a journal file of the store " + store_path_},
      {store_path_ + "-journal", "it is a journal file of the store " + store_path_},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file);
    ExpectExportRefused(file, reason);
    // After each refusal the store's bytes must be unchanged, and no dot-named temporary file may
    // be left in the folder.
    EXPECT_EQ(ReadFile(store_path_), before);
    EXPECT_EQ(HiddenFiles(dir_.path()), std::vector<std::string>{});
  }
  // Refusing the "-journal" name must not have created that file.
  EXPECT_FALSE(std::filesystem::exists(store_path_ + "-journal"));
  // The command can still read the store and lists the single item exactly as it was added.
  EXPECT_EQ(Halvory({"items", "--format", "json"}).out,
            "{\"class\":\"HV.MESSAGE.NOTE\",\"subject\":\"kept\",\"body\":\"body\","
            "\"on_calendar\":false}\n");
}

TEST_F(Export, OntoAFullDiskLeavesTheEarlierFileAsItWasAndNoTemporaryFile) {
  // A calendar of well over 64 KiB, and a file size limit of 64 KiB: the write fails midway.
  for (int i = 0; i < 200; ++i)
    AddStoredItem(testing_halvory::kNote, "item", std::string(1000, 'b'));
  store_.reset();
  const std::string folder = dir_.File("out");
  std::filesystem::create_directory(folder);
  const std::string file = folder + "/calendar.ics";
  WriteFile(file, "the earlier calendar\r\n");
  ::chmod(file.c_str(), 0640);

  // halvory itself ignores SIGXFSZ, so the limit fails the write instead of killing it.
  ProcessResult full = HalvoryAfter("ulimit -f 64", {"export", "--output", file});
  // The write failure is reported as the system's "File too large" text and an exit code of 1,
  // while the earlier file keeps its content.
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err,
            "halvory export: Cannot write the calendar to " + file + ": File too large\n");
  EXPECT_EQ(ReadFile(file), "the earlier calendar\r\n");
  EXPECT_EQ(HiddenFiles(folder), std::vector<std::string>{});

  // With room, the file is replaced whole and keeps its permissions.
  ProcessResult room = Halvory({"export", "--output", file});
  EXPECT_EQ(room.exit_code, 0) << room.err;
  // This must exceed 200,000 octets because the bodies alone add up to that much.
  EXPECT_GT(ReadFile(file).size(), 200'000u);
  // No DTSTAMP filtering is needed here, since every item has a valid stored time of change and
  // its DTSTAMP comes from that.
  EXPECT_EQ(ReadFile(file), Halvory({"export"}).out);
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The earlier file's mode 0640, set above, must survive the replacement.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(HiddenFiles(folder), std::vector<std::string>{});
}

TEST_F(Export, ANewFileGetsTheUmasksModeAndWhatIsNoPlainFileIsRefused) {
  AddStoredItem(testing_halvory::kNote, "one");
  store_.reset();
  const std::string fresh = dir_.File("fresh.ics");
  // With umask 027, a file created with mode 0666 gets 0666 & ~027 = 0640, which is the mode
  // checked below.
  ProcessResult created = HalvoryAfter("umask 027", {"export", "--output", fresh});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  struct stat info;
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  WriteFile(dir_.File("target.ics"), "not to be replaced through a link");
  std::filesystem::create_symlink("target.ics", dir_.File("link.ics"));
  std::filesystem::create_directory(dir_.File("folder.ics"));
  ASSERT_EQ(::mkfifo(dir_.File("fifo.ics").c_str(), 0600), 0);
  // The link's reason quotes its target as the link stores it, the relative "target.ics". A
  // missing folder is reported with the system's own error text.
  const std::pair<std::string, std::string> cases[] = {
      {dir_.File("link.ics"),
       "it is a symbolic link to target.ics; to replace the file it points to, name that file"},
      {dir_.File("folder.ics"), "it is a folder"},
      {dir_.File("fifo.ics"), "it is not a regular file"},
      {dir_.File("missing/calendar.ics"), "No such file or directory"},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file);
    ExpectExportRefused(file, reason);
  }
  // The file behind the link keeps its content, and the link itself is not replaced by a regular
  // file.
  EXPECT_EQ(ReadFile(dir_.File("target.ics")), "not to be replaced through a link");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("link.ics")));
  EXPECT_EQ(HiddenFiles(dir_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace testing_halvory

namespace testing_halvory {
namespace {

// The export stopped by a signal as it flushes its temporary file to disk: strace injects
// the signal into that very call, so no timing is involved.
ProcessResult ExportEndedBy(const std::string& file, const std::string& signal) {
  // strace discards its trace into /dev/null and delivers the named signal at the fsync call
  // itself, so the signal always arrives while the temporary file exists.
  return RunProcess({"/usr/bin/strace", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                     "inject=fsync:signal=" + signal, HALVORY_CLI, "export", "--output", file});
}

TEST_F(Export, ASignalRemovesTheTemporaryFileAndOnlyKillNineLeavesItNamedAfterTheFile) {
  AddStoredItem(testing_halvory::kNote, "item", "body");
  store_.reset();
  const std::string folder = dir_.File("out");
  std::filesystem::create_directory(folder);
  const std::string file = folder + "/calendar.ics";
  WriteFile(file, "the earlier calendar\r\n");
  // These signals can be caught. For each one, the earlier file must stay whole and no temporary
  // file may be left behind.
  for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE", "SIGALRM", "SIGUSR1"}) {
    SCOPED_TRACE(signal);
    ProcessResult ended = ExportEndedBy(file, signal);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.exit_code, -1) << "it went on after the signal: " << ended.err;
    EXPECT_EQ(ReadFile(file), "the earlier calendar\r\n");
    EXPECT_EQ(HiddenFiles(folder), std::vector<std::string>{});
  }
  // SIGKILL cannot be caught, so the temporary file is expected to stay. It comes last so that the
  // earlier HiddenFiles checks are not disturbed by it.
  EXPECT_EQ(ExportEndedBy(file, "SIGKILL").exit_code, -1);
  std::vector<std::string> left = HiddenFiles(folder);
  ASSERT_EQ(left.size(), 1u) << "the signal did not come while the temporary file was there";
  // The leftover file is named after the target, with a leading dot so it stays hidden, followed
  // by a fixed suffix.
  EXPECT_TRUE(left[0].starts_with(".calendar.ics.halvory-export-")) << left[0];
  EXPECT_EQ(ReadFile(file), "the earlier calendar\r\n");
}

}  // namespace
}  // namespace testing_halvory
