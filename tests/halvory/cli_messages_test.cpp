// What the halvory command says: never a raw control character, whatever the names; a failed
// write reported; nothing created by a refusal; a store in a read-only folder still readable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdlib>
#include <filesystem>

#include "export_support.h"

namespace testing_halvory {
namespace {

using testing_files::ReadFile;

// Lines of UTF-8 without a C0 control (but the line feed that ends each, and the CR before it
// in an iCalendar file), DEL, C1 control, format character (the bidirectional controls, the
// zero-width ones, U+FEFF) or line or paragraph separator. utf8proc decodes, not the command's
// own decoder, so one bug cannot pass both.
void ExpectNoRawControl(const std::string& text, const std::string& what, bool calendar = false) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t code = -1;
    utf8proc_ssize_t length =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &code);
    bool line_end = code == '\n' || (code == '\r' && text.substr(i, 2) == "\r\n");
    // A calendar is data, not a message: iCalendar allows a tab and the other characters.
    utf8proc_category_t category = length > 0 ? utf8proc_category(code) : UTF8PROC_CATEGORY_CN;
    bool control =
        length <= 0 ||
        (!line_end && !(calendar && code == '\t') &&
         (code < 0x20 || code == 0x7F || (!calendar && code >= 0x80 && code < 0xA0))) ||
        (!calendar && (category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_ZL ||
                       category == UTF8PROC_CATEGORY_ZP));
    if (control) {
      ADD_FAILURE() << what << ": a raw control or format character at " << i << " in "
                    << testing::PrintToString(text);
      return;
    }
    i += static_cast<std::size_t>(length);
  }
  if (!text.empty()) {
    EXPECT_TRUE(text.ends_with('\n')) << what << ": " << testing::PrintToString(text);
  }
}

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class Messages : public HalvoryCommand {
 protected:
  // Runs the command and checks that neither output holds a raw control character and that an
  // error is one line (two with the usage hint); returns the result.
  ProcessResult Checked(const std::vector<std::string>& args) {
    ProcessResult result = Halvory(args);
    std::string what = testing::PrintToString(args);
    bool calendar = args[0] == "export" && result.exit_code == 0;
    ExpectNoRawControl(result.out, what + " standard output", calendar);
    ExpectNoRawControl(result.err, what + " standard error");
    if (result.exit_code != 0) {
      EXPECT_EQ(Lines(result.err), result.exit_code == 2 ? 2u : 1u) << what << result.err;
    }
    return result;
  }
};

// Names that would steer a terminal or break a line, each a test of its own.
const std::string kHostileNames[] = {
    "\x1B]0;title\x07\x1B[2J",  // sets the window title and clears the screen
    "two\nlines",
    "carriage\rreturn",
    "\xC2\x9B"
    "31mC1 CSI",  // U+009B, the C1 control sequence introducer
    "\x9B"
    "31mraw byte",  // the same as a raw byte, which is not UTF-8
    "del\x7F",
    "tab\there",
    "back\\x01slash",
    "trailing blank\x01 ",
    "\xE2\x80\xAE"
    "reversed",                   // U+202E, right-to-left override
    "line\xE2\x80\xA8separator",  // U+2028
    "\xEF\xBB\xBF"
    "bom, zero\xE2\x80\x8B"
    "width",                         // U+FEFF, U+200B
    "isolate\xE2\x81\xA6 \xD8\x9C",  // U+2066, U+061C
    "tag \xF3\xA0\x80\x81",          // U+E0001, a format character past U+FFFF
};

class HostileName : public Messages, public testing::WithParamInterface<std::string> {};

TEST_P(HostileName, NoMessageHoldsARawControlCharacter) {
  const std::string& name = GetParam();
  Store().SignIn("tester");
  const std::string resource = name + " room";
  const std::vector<std::vector<std::string>> commands = {
      {"accounts", "add", name},
      {"accounts", "add", name},  // already exists
      {"accounts", "add", resource, "--resource"},
      {"accounts"},
      {"grant", name, "--to", "tester"},
      {"grant", "tester", "--to", name},
      {"grant", name, "--to", name},
      {"grant", "tester", "--to", resource},
      {"grant", name + " missing", "--to", "tester"},
      {"revoke", name, "--from", "tester"},
      {"revoke", name, "--from", "tester"},  // not granted now
      {"items", "--account", name},
      {"items", "--account", name, "--format", "json"},
      {"export", "--account", name},
      {"items", "--account", name + " missing"},
      {"export", "--account", name + " missing"},
      {"export", "--output", dir_.File(name + "/calendar.ics")},
      {name},
      {"items", "--" + name},
      {"items", name},
      {"items", "--format", name},
      {"accounts", "remove", name},
      {"accounts", "remove", name},  // gone now
      {"accounts", "remove", resource},
  };
  for (const std::vector<std::string>& args : commands) Checked(args);

  // An account whose calendar holds an item with the name in every text.
  std::int64_t id = Store().AddItem(Store().AddAccount(name, halvory::AccountKind::kUser).id, name);
  Store().SetText(id, halvory::TextField::kSubject, name);
  Store().SetText(id, halvory::TextField::kBody, name);
  Store().SetDate(id, halvory::DateField::kStart, {name, name});  // not a date: a warning
  Checked({"items", "--account", name});
  Checked({"export", "--account", name});
  Checked({"accounts", "remove", name});
  {
    ScopedEnv user("HALVORY_USER", name);
    Checked({"items"});
  }
  {
    ScopedEnv store("HALVORY_STORE", dir_.File(name + ".db"));
    Checked({"accounts"});
    Checked({"accounts", "remove", "x"});
  }
}

INSTANTIATE_TEST_SUITE_P(Names, HostileName, testing::ValuesIn(kHostileNames),
                         [](const auto& info) { return "Name" + std::to_string(info.index); });

TEST_F(Messages, NamesInMessagesAreEscapedAsTheListingEscapesThem) {
  const std::string name = "\x1B]0;title\x07\x1B[2J";
  const std::string shown = "\"\\x1B]0;title\\x07\\x1B[2J\"";
  Store().SignIn("tester");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"accounts", "add", name}, "Added user account " + shown + ".\n"},
      {{"grant", name, "--to", "tester"},
       "tester may now open " + shown + "'s calendar by proxy.\n"},
      {{"revoke", name, "--from", "tester"},
       "tester may no longer open " + shown + "'s calendar by proxy.\n"},
      {{"items", "--account", name}, "No items in the calendar of " + shown + ".\n"},
      {{"accounts", "remove", name}, "Removed account " + shown + ".\n"},
  };
  for (const auto& [args, said] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ProcessResult result = Halvory(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, said);
  }
  ProcessResult twice = Halvory({"accounts", "add", "a\nb"});
  twice = Halvory({"accounts", "add", "a\nb"});
  EXPECT_EQ(twice.err, "halvory accounts add: An account named \"a\\nb\" already exists\n");
  ProcessResult unknown = Halvory({"\x1B[2J"});
  EXPECT_EQ(unknown.err, "halvory: unknown command \\x1B[2J\nTry 'halvory --help'.\n");
}

TEST_F(Messages, TheItemsTableEscapesC1ControlsAndBackslashes) {
  std::int64_t id = AddStoredItem(testing_halvory::kNote,
                                  "\xC2\x9B"
                                  "1m \\x01 \x01 \x7F \\",
                                  "\x9B \xC3\xA9 \xC2\x85");
  (void)id;
  EXPECT_EQ(Halvory({"items"}).out,
            "#  Class            Subject                      Start  End  Due  On calendar  Body\n"
            "1  HV.MESSAGE.NOTE  \\u009B1m \\\\x01 \\x01 \\x7F \\\\                   no           "
            "\\x9B \xC3\xA9 \\u0085\n");
}

TEST_F(Messages, AFailedWriteToStandardOutputIsReportedByEveryCommandHelpIncluded) {
  AddStoredItem(testing_halvory::kNote, "one");
  store_.reset();
  const std::pair<std::vector<std::string>, std::string> commands[] = {
      {{"--help"}, "halvory"},
      {{"-h"}, "halvory"},
      {{"help"}, "halvory"},
      {{"--version"}, "halvory"},
      {{"help", "items"}, "halvory help"},
      {{"export", "--help"}, "halvory export"},
      {{"accounts", "add", "--help"}, "halvory accounts add"},
      {{"accounts"}, "halvory accounts"},
      {{"items"}, "halvory items"},
      {{"export"}, "halvory export"},
  };
  for (const auto& [args, who] : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    ProcessResult result = HalvoryAfter("exec >/dev/full", args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, who + ": cannot write to standard output: No space left on device\n");
  }
}

TEST_F(Messages, AnOutputThatFailsLongBeforeItsEndStillSaysWhy) {
  // Far more than any stream buffer: the write fails in the middle, not at the last flush.
  for (int i = 0; i < 100; ++i)
    AddStoredItem(testing_halvory::kNote, "item", std::string(4000, 'b'));
  store_.reset();
  for (const char* format : {"table", "jsonl"}) {
    ProcessResult result = HalvoryAfter("exec >/dev/full", {"items", "--format", format});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "halvory items: cannot write to standard output: No space left on device\n");
  }
  ProcessResult exported = HalvoryAfter("exec >/dev/full", {"export"});
  EXPECT_EQ(exported.err,
            "halvory export: cannot write to standard output: No space left on device\n");
}

TEST_F(Messages, RefusingAnEmptyNameCreatesNoStore) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"accounts", "add", ""},
        std::vector<std::string>{"accounts", "add", "", "--resource"}}) {
    ProcessResult result = Halvory(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "halvory accounts add: An account name cannot be empty\n");
    EXPECT_FALSE(std::filesystem::exists(store_path_));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/halvory.db-wal"));
  }
  ScopedEnv deeper("HALVORY_STORE", dir_.File("new/folder/halvory.db"));
  EXPECT_EQ(Halvory({"accounts", "add", ""}).exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("new")));
}

// chattr +i, which binds root too, for as long as the object lives.
class Immutable {
 public:
  explicit Immutable(std::string path) : path_(std::move(path)) {
    ok_ = std::system(("chattr +i '" + path_ + "'").c_str()) == 0;
  }
  ~Immutable() {
    if (ok_) (void)std::system(("chattr -i '" + path_ + "'").c_str());
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_;
};

TEST_F(Messages, AStoreInAReadOnlyFolderIsReadReadOnly) {
  const std::string folder = dir_.File("read-only");
  const std::string path = folder + "/halvory.db";
  ScopedEnv store_env("HALVORY_STORE", path);
  {
    halvory::Store store(path, halvory::Store::OpenMode::kCreate);
    std::int64_t id = store.AddItem(store.SignIn("tester").id, testing_halvory::kNote);
    store.SetText(id, halvory::TextField::kSubject, "readable");
  }
  ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
  const std::string before = ReadFile(path);
  const std::string json =
      "{\"class\":\"HV.MESSAGE.NOTE\",\"subject\":\"readable\",\"on_calendar\":false}\n";
  for (const std::string& locked : {folder, path}) {
    SCOPED_TRACE(locked);
    Immutable immutable(locked);
    ASSERT_TRUE(immutable.ok()) << "chattr +i needs a file system that has the attribute";
    EXPECT_EQ(Halvory({"items", "--format", "json"}).out, json);
    ProcessResult accounts = Halvory({"accounts"});
    EXPECT_EQ(accounts.exit_code, 0) << accounts.err;
    EXPECT_TRUE(accounts.out.starts_with("Name")) << accounts.out;
    ProcessResult exported = Halvory({"export", "--output", dir_.File("out.ics")});
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_NE(ReadFile(dir_.File("out.ics")).find("SUMMARY:readable\r\n"), std::string::npos);
    // A change is refused with the store's reason, and nothing is changed.
    ProcessResult add = Halvory({"accounts", "add", "alee"});
    EXPECT_EQ(add.exit_code, 1);
    EXPECT_TRUE(add.err.starts_with("halvory accounts add: Cannot ")) << add.err;
    EXPECT_EQ(ReadFile(path), before);
  }
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  EXPECT_EQ(Halvory({"accounts", "add", "alee"}).exit_code, 0);
}

}  // namespace
}  // namespace testing_halvory
