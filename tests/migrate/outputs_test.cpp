// What the command writes never takes the place of what it reads, and a dry run meets every
// obstacle of the real run's start.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/migrate/migrate_fixture.h"

namespace {

using testing::HasSubstr;
using testing_migrate::Record;

class MigrateOutputs : public testing_migrate::MigrateTest {
 protected:
  std::string Export() {
    return Write("ex.txt", Record('A', "3/4/99", "One") + Record('N', "3/4/99", "Two"));
  }
  // The only journal there is, after a run.
  std::string TheJournal() {
    for (const auto& entry :
         std::filesystem::directory_iterator(dir_.File("state") + "/morvane-migrate")) {
      return entry.path().string();
    }
    return "";
  }
};

TEST_F(MigrateOutputs, AReportThatIsOneOfTheInputsIsRefusedBeforeAnythingIsRead) {
  const std::string export_path = Export();
  ASSERT_EQ(Migrate({"-q", export_path}).exit_code, 0);  // leaves a journal
  const std::string journal = TheJournal();
  const std::string plan = Write("plan.csv", "export,proxy\r\nex.txt,\r\n");
  ASSERT_EQ(::link(export_path.c_str(), dir_.File("second-name.txt").c_str()), 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string named;  // what the message names
  } cases[] = {
      {"the_export",
       {"-q", "--report", export_path, export_path},
       export_path,
       "the export " + export_path},
      {"the_export_spelled_otherwise",
       {"--report", dir_.path() + "//./ex.txt", export_path},
       export_path,
       "the export " + export_path},
      {"a_second_name_of_the_export",
       {"--report", dir_.File("second-name.txt"), export_path},
       export_path,
       "the export " + export_path},
      {"the_plan", {"--report", plan, "--plan", plan}, plan, "the plan " + plan},
      {"a_plans_export",
       {"--report", export_path, "--plan", plan},
       export_path,
       "the export " + export_path},
      {"the_journal", {"--report", journal, export_path}, journal, "the journal " + journal},
      {"the_store",
       {"--report", store_path_, export_path},
       store_path_,
       "the store's file " + store_path_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = testing_files::ReadFile(c.input);
    const auto run = Migrate(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err,
              "morvane-migrate: The report cannot be " + c.named + ": name another file\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testing_files::ReadFile(c.input), before);
    EXPECT_EQ(Items().size(), 2u);
  }
}

TEST_F(MigrateOutputs, AReportThatCannotBeWrittenEndsTheRunWithAMessageNamingIt) {
  const std::string export_path = Export();
  const std::string report = Write("report.jsonl", "the earlier report\n");
  // A file size limit fails the report's writes as a full disk does.
  const auto full = testing_halvory::RunProcess(
      {"/bin/bash", "-c", "ulimit -f 1; exec \"$0\" \"$@\"", MIGRATE_PROGRAM, "--dry-run",
       "--report", report, Write("big.txt", [] {
         std::string records;
         for (int i = 0; i < 100; ++i)
           records += Record('N', "3/4/99", "note " + std::to_string(i));
         return records;
       }())});
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "morvane-migrate: Cannot write the report " + report + ": File too large\n");
  EXPECT_EQ(testing_files::ReadFile(report), "the earlier report\n") << "put in place whole or not";

  const auto device = Migrate({"--report", "/dev/full", export_path});
  EXPECT_EQ(device.exit_code, 1);
  EXPECT_EQ(device.err,
            "morvane-migrate: Cannot write the report /dev/full: Not a regular file but a named "
            "pipe, a device or a socket\n");
  EXPECT_TRUE(Items().empty());

  const auto output =
      testing_halvory::RunProcess({"/bin/bash", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                   MIGRATE_PROGRAM, "--report", "-", "--dry-run", export_path});
  EXPECT_EQ(output.exit_code, 1);
  EXPECT_THAT(output.err,
              testing::EndsWith("\nmorvane-migrate: Cannot write the report on standard output: "
                                "No space left on device\n"));
}

TEST_F(MigrateOutputs, AReportOnStandardOutputCarriesOnlyJson) {
  const std::string export_path = Export();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{}}) {
    std::vector<std::string> full = args;
    full.insert(full.end(), {"--report", "-", export_path});
    const auto run = Migrate(full);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    int objects = 0;
    for (std::string line; std::getline(lines, line); ++objects) {
      EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
    }
    EXPECT_EQ(objects, 3);
    EXPECT_THAT(run.err, HasSubstr(" completed. 2 items"));
  }
}

// The dry run says what the real run would meet before its first record, in its words.
TEST_F(MigrateOutputs, ADryRunFailsWhereTheRealRunWouldFailBeforeItsFirstRecord) {
  const std::string bytes = Record('A', "3/4/99", "One");
  const struct {
    const char* name;
    std::function<std::string(testing_migrate::MigrateTest&, const std::string&)> make;
  } cases[] = {
      {"export_named_like_the_intermediate_file",
       [&bytes](auto&, const std::string& folder) {
         const std::string path = folder + "/hvcnvt.cvt";
         testing_files::WriteFile(path, bytes);
         return path;
       }},
      {"link_at_the_intermediate_file",
       [&bytes](auto&, const std::string& folder) {
         std::filesystem::create_symlink(folder + "/elsewhere", folder + "/hvcnvt.cvt");
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       }},
      {"folder_at_the_intermediate_file",
       [&bytes](auto&, const std::string& folder) {
         std::filesystem::create_directory(folder + "/hvcnvt.cvt");
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       }},
      {"immutable_export_folder",
       [&bytes](auto&, const std::string& folder) {
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         EXPECT_EQ(std::system(("chattr +i '" + folder + "'").c_str()), 0);
         return folder + "/ex.txt";
       }},
      {"journal_folder_that_takes_no_file",
       [&bytes](auto&, const std::string& folder) {
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         std::filesystem::create_directories(folder + "/state/morvane-migrate");
         EXPECT_EQ(std::system(("chattr +i '" + folder + "/state/morvane-migrate'").c_str()), 0);
         return folder + "/ex.txt";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_.File(c.name);
    std::filesystem::create_directory(folder);
    testing_halvory::ScopedEnv state("XDG_STATE_HOME", folder + "/state");
    const std::string export_path = c.make(*this, folder);
    const auto dry = Migrate({"--dry-run", export_path});
    const auto real = Migrate({export_path});
    (void)std::system(("chattr -R -i '" + folder + "'").c_str());
    EXPECT_EQ(real.exit_code, 1);
    EXPECT_EQ(dry.exit_code, 1);
    EXPECT_EQ(dry.out, "");
    EXPECT_EQ(dry.err, real.err);
    EXPECT_THAT(dry.err, testing::StartsWith("morvane-migrate: "));
  }
  EXPECT_TRUE(Items().empty());
}

}  // namespace
