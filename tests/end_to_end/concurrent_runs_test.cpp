// Two conversions of exports in one folder share its intermediate file name: while one run holds
// the file, another must stop before writing it, and neither may post the other's records.
#include <gmock/gmock.h>

#include <functional>

#include "tests/support/stand_in_store_fixture.h"

namespace {

using testing::HasSubstr;

// Each subject field holds an embedded CRLF, as in "one 1\r\nsecond line", so the folding pass has
// work to do. Only "one 1" is expected as the stored subject.
std::string ExportOf(const std::string& name, int records) {
  std::string bytes;
  for (int i = 1; i <= records; ++i) {
    bytes += "\"N\",\"1/2/05\",\"\",\"\",\"" + name + " " + std::to_string(i) +
             "\r\nsecond line\",\"me\",\"\"\r\n";
  }
  return bytes;
}

std::vector<std::string> Subjects(const std::vector<halvory::Item>& items) {
  std::vector<std::string> subjects;
  for (const auto& item : items) subjects.push_back(item.subject.value_or("<none>"));
  return subjects;
}

std::vector<std::string> ExpectedSubjects(const std::string& name, int records) {
  std::vector<std::string> subjects;
  for (int i = 1; i <= records; ++i) subjects.push_back(name + " " + std::to_string(i));
  return subjects;
}

// The parameter is the busy caption at which the second run starts: the folding phase or the
// import phase of the first run.
class TwoRunsInOneFolder : public testing_e2e::StoreTest,
                           public testing::WithParamInterface<const char*> {
 protected:
  // The second run, in a process of its own, into a store of its own.
  testing_halvory::ProcessResult SecondRun(const std::string& export_path) {
    // HALVORY_STORE points at other.db only for the length of this call, so the child writes to
    // its own store and never to the fixture's.
    testing_halvory::ScopedEnv store("HALVORY_STORE", other_store_);
    return testing_halvory::RunProcess({CONVERT_DRIVER, export_path});
  }

  std::string other_store_ = dir_.File("other.db");
};

TEST_P(TwoRunsInOneFolder, TheSecondStopsBeforeWritingAndNeitherPostsTheOthersRecords) {
  // Both exports sit in one folder, so both runs use that folder's intermediate file, hvcnvt.cvt.
  std::filesystem::create_directories(dir_.File("export"));
  const std::string first = dir_.File("export/one.txt");
  const std::string second = dir_.File("export/two.txt");
  testing_files::WriteFile(first, ExportOf("one", 300));
  testing_files::WriteFile(second, ExportOf("two", 200));

  testing_e2e::HookedUi ui;
  ui.file_box = first;
  testing_halvory::ProcessResult during;
  // ConvertFile calls on_busy when it shows a caption. The second run is started and waited for
  // inside this callback, so the first run is still mid-phase and holding the file for the whole
  // of the second run.
  ui.on_busy = [&](std::string_view caption) {
    if (caption == GetParam()) during = SecondRun(second);
  };
  conversion::ConvertFile(*state_, ui);

  // The refusal is reported in a box, not through the exit status, so the exit code is still 0.
  EXPECT_EQ(during.exit_code, 0) << during.err;
  EXPECT_THAT(during.out, HasSubstr("Error: Conversion failed: another conversion is using "
                                    "hvcnvt.cvt. 0 items converted.\n"));
  EXPECT_EQ(ui.Messages(),
            std::vector<std::string>{"Information: Conversion completed. 300 items converted."});
  EXPECT_EQ(Subjects(Items()), ExpectedSubjects("one", 300));
  {
    halvory::Store store(other_store_, halvory::Store::OpenMode::kExisting);
    // value() requires the account to exist, so the second run got as far as its store and account
    // but posted no items.
    EXPECT_TRUE(store.Items(store.FindAccount(kUser).value().id).empty());
  }

  // Once the first run has ended, the file is free again.
  const testing_halvory::ProcessResult after = SecondRun(second);
  EXPECT_THAT(after.out, HasSubstr("Information: Conversion completed. 200 items converted.\n"));
  halvory::Store store(other_store_, halvory::Store::OpenMode::kExisting);
  EXPECT_EQ(Subjects(store.Items(store.FindAccount(kUser).value().id)),
            ExpectedSubjects("two", 200));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TwoRunsInOneFolder,
                         testing::Values("Removing embedded CR/LF pairs, please wait.",
                                         "Converting to Halvory, please wait."),
                         [](const auto& info) {
                           // The names follow the order of the two captions above.
                           return std::string(info.index == 0 ? "WhileTheFirstFolds"
                                                              : "WhileTheFirstImports");
                         });

}  // namespace
