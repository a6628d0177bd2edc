// What the command writes never takes the place of what it reads, and a dry run meets every
// obstacle of the real run's start.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "conversion/conversion.h"
#include "tests/migrate/migrate_fixture.h"

namespace {

using testing::HasSubstr;
using testing_migrate::Record;

class MigrateOutputs : public testing_migrate::MigrateTest {
 protected:
  // Two records, so a real run leaves two items.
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

TEST_F(MigrateOutputs, AReportThatIsOneOfTheRunsFilesIsRefusedBeforeAnythingIsRead) {
  const std::string export_path = Export();
  // A real run first, so the store, the journal and the intermediate file all exist as files a
  // report must not replace.
  ASSERT_EQ(Migrate({"-q", export_path}).exit_code, 0);  // leaves a journal
  const std::string journal = TheJournal();
  const std::string journals = dir_.File("state") + "/morvane-migrate";
  const std::string plan = Write("plan.csv", "export,proxy\r\nex.txt,\r\n");
  // A hard link: another name for the export's own file.
  ASSERT_EQ(::link(export_path.c_str(), dir_.File("second-name.txt").c_str()), 0);
  std::filesystem::create_directory(dir_.File("other"));
  const std::string other_export = Write("other/ex.txt", Record('N', "3/4/99", "Three"));
  // The report names each file the run reads or writes, or a file the run is about to make: the
  // export spelled with "//./", through its hard link, or named as a plan's row; the plan; an
  // existing journal and one not yet begun; the store and its -wal log not yet made; and the
  // intermediate file, including one not yet made in another export's folder.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string named;  // what the message names
  } cases[] = {
      {"the_export", {"-q", "--report", export_path, export_path}, "the export " + export_path},
      {"the_export_spelled_otherwise",
       {"--report", dir_.path() + "//./ex.txt", export_path},
       "the export " + export_path},
      {"a_second_name_of_the_export",
       {"--report", dir_.File("second-name.txt"), export_path},
       "the export " + export_path},
      {"the_plan", {"--report", plan, "--plan", plan}, "the plan " + plan},
      {"a_plans_export", {"--report", export_path, "--plan", plan}, "the export " + export_path},
      {"the_journal", {"--report", journal, export_path}, "the journal " + journal},
      {"a_journal_not_begun_yet",
       {"--report", journals + "/0123456789abcdef0123456789abcdef.jsonl", export_path},
       "in the journal folder " + journals},
      {"the_store", {"--report", store_path_, export_path}, "the store's file " + store_path_},
      {"the_stores_log_not_made_yet",
       {"--dry-run", "--report", dir_.path() + "/./halvory.db-wal", export_path},
       "the store's file " + store_path_ + "-wal"},
      {"the_intermediate_file",
       {"--report", dir_.File(conversion::kFoldedFileName), export_path},
       "the intermediate file " + dir_.File(conversion::kFoldedFileName)},
      {"an_intermediate_file_not_made_yet",
       {"--report", dir_.File("other/") + conversion::kFoldedFileName, other_export},
       "the intermediate file " + dir_.File("other/") + conversion::kFoldedFileName},
  };
  // Snapshot taken before the cases: every refused run must leave the folder listing and the
  // store's bytes exactly as they were.
  const auto files_before = FilesWritten();
  const std::string store_before = testing_files::ReadFile(store_path_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = Migrate(c.args);
    // The report is checked like a usage error, with exit 2 and nothing on stdout, before the
    // export is read.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err,
              "morvane-migrate: The report cannot be " + c.named + ": name another file\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FilesWritten(), files_before) << "nothing made, nothing left beside";
    EXPECT_EQ(testing_files::ReadFile(store_path_), store_before);
    EXPECT_EQ(Items().size(), 2u);
  }
}

// The store the run is about to make is named by the report too: after the run, the report
// would have been renamed over it.
TEST_F(MigrateOutputs, AReportNamedAsTheStoreTheRunWillMakeIsRefused) {
  std::filesystem::create_directory(dir_.File("empty"));
  const std::string folder = dir_.File("empty");
  testing_files::WriteFile(folder + "/e.txt", Record('N', "3/4/99", "One"));
  for (const char* report : {"s.db", "./s.db-shm", "s.db-journal"}) {
    SCOPED_TRACE(report);
    // bash moves into the folder and sets the store's full path, so the command must resolve the
    // relative report names "s.db", "./s.db-shm" and "s.db-journal" against the store that does
    // not exist yet.
    const auto run = testing_halvory::RunProcess(
        {"/bin/bash", "-c",
         "cd \"$1\" && HALVORY_STORE=\"$PWD/s.db\" exec \"$0\" -q --report \"$2\" e.txt",
         MIGRATE_PROGRAM, folder, report});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("The report cannot be the store's file " + folder + "/s.db"));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      left.push_back(entry.path().filename().string());
    }
    // Only the export is left: the refusal happened before the store or any report file was made.
    EXPECT_EQ(left, std::vector<std::string>{"e.txt"}) << "no store, no report";
  }
}

// What a killed run leaves beside its report is removed by the next run that writes it; what a
// live run is writing there is not.
TEST_F(MigrateOutputs, ATemporaryReportThatAKilledRunLeftIsRemovedByTheNextRun) {
  const std::string export_path = Export();
  // A temporary name built from the report's name plus the command's suffix, as a killed run would
  // leave behind.
  const std::string stale = Write(".report.jsonl.morvane-migrate-Ab12Cd", "half a report");
  const std::string live = Write(".report.jsonl.morvane-migrate-Ef34Gh", "a report being written");
  // An open-file-description write lock over the whole file (l_len 0) stands for a live run still
  // writing. The next run must leave a locked temporary in place.
  const int held = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  // The suffix belongs to another program, so the run must not touch it.
  const std::string unlike = Write(".report.jsonl.other-Ij56Kl", "another program's");
  const auto run = Migrate({"-q", "--dry-run", "--report", dir_.File("report.jsonl"), export_path});
  ::close(held);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(unlike));
  // Two records plus the summary.
  EXPECT_EQ(ReportOf(dir_.File("report.jsonl")).size(), 3u);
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
  // The earlier report is still there, unchanged, so a new report only replaces the old one when
  // it is complete.
  EXPECT_EQ(testing_files::ReadFile(report), "the earlier report\n") << "put in place whole or not";

  // /dev/full is rejected as a non-regular file. Since Items() is empty afterwards, this happens
  // before any item is posted.
  const auto device = Migrate({"--report", "/dev/full", export_path});
  EXPECT_EQ(device.exit_code, 1);
  EXPECT_EQ(device.err,
            "morvane-migrate: Cannot write the report /dev/full: Not a regular file but a named "
            "pipe, a device or a socket\n");
  EXPECT_TRUE(Items().empty());

  // "-" sends the report to stdout, which here is /dev/full. The failure message must be the last
  // line on stderr, after whatever the run printed before it.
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

// The dry run says what the real run would meet before its first record, in its words. Each
// case has a folder of its own, its export in it, and its store in a folder beside it.
TEST_F(MigrateOutputs, ADryRunFailsWhereTheRealRunWouldFailBeforeItsFirstRecord) {
  const std::string bytes = Record('A', "3/4/99", "One");
  // chattr +i makes a file or folder immutable, so nothing in it can be created, removed or
  // written. It needs the right privilege, hence the check that the call succeeded.
  const auto immutable = [](const std::string& path) {
    EXPECT_EQ(std::system(("chattr +i '" + path + "'").c_str()), 0) << path;
  };
  // Adding an account with HALVORY_STORE pointed at the path makes a real store there.
  const auto make_store = [this](const std::string& store) {
    testing_halvory::ScopedEnv at("HALVORY_STORE", store);
    ASSERT_EQ(Cli({"accounts", "add", "someone"}).exit_code, 0);
  };
  const struct {
    const char* name;
    // Makes the case in folder, its store to be at store; returns the export.
    std::function<std::string(const std::string& folder, const std::string& store)> make;
    std::string says;  // part of the message
  } cases[] = {
      {"export_named_like_the_intermediate_file",
       [&bytes](const std::string& folder, const std::string&) {
         const std::string path = folder + "/hvcnvt.cvt";
         testing_files::WriteFile(path, bytes);
         return path;
       },
       "intermediate file"},
      {"link_at_the_intermediate_file",
       [&bytes](const std::string& folder, const std::string&) {
         // A dangling symbolic link sits where the intermediate file would go.
         std::filesystem::create_symlink(folder + "/elsewhere", folder + "/hvcnvt.cvt");
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       },
       "symbolic link"},
      {"folder_at_the_intermediate_file",
       [&bytes](const std::string& folder, const std::string&) {
         std::filesystem::create_directory(folder + "/hvcnvt.cvt");
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       },
       "folder"},
      {"immutable_export_folder",
       [&](const std::string& folder, const std::string&) {
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         // An immutable export folder: the intermediate file cannot be created beside the export.
         immutable(folder);
         return folder + "/ex.txt";
       },
       "Operation not permitted"},
      {"journal_folder_that_takes_no_file",
       [&](const std::string& folder, const std::string&) {
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         std::filesystem::create_directories(folder + "/state/morvane-migrate");
         // The journal folder exists but is immutable, so no journal can be created in it.
         immutable(folder + "/state/morvane-migrate");
         return folder + "/ex.txt";
       },
       "Cannot make the journal in the folder "},
      {"journal_folder_that_cannot_be_made",
       [&](const std::string& folder, const std::string&) {
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         std::filesystem::create_directories(folder + "/state");
         // An immutable "state" folder, so the journal folder cannot be created inside it.
         immutable(folder + "/state");
         return folder + "/ex.txt";
       },
       "/state/morvane-migrate: Operation not permitted"},
      {"journal_that_cannot_be_written",
       [&](const std::string& folder, const std::string&) {
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         // A real run first leaves a journal, then every journal file is made immutable. The
         // message names it under this case's own folder.
         EXPECT_EQ(Migrate({"-q", folder + "/ex.txt"}).exit_code, 0);
         for (const auto& entry :
              std::filesystem::directory_iterator(folder + "/state/morvane-migrate")) {
           immutable(entry.path().string());
         }
         return folder + "/ex.txt";
       },
       "Cannot write the journal " + dir_.File("journal_that_cannot_be_written") +
           "/state/morvane-migrate/"},
      {"folder_at_the_store",
       [&bytes](const std::string& folder, const std::string& store) {
         std::filesystem::create_directories(store);
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       },
       "it is a folder, not a store file"},
      {"no_store_at_the_store",
       [&bytes](const std::string& folder, const std::string& store) {
         std::filesystem::create_directories(std::filesystem::path(store).parent_path());
         testing_files::WriteFile(store, "not a store");
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       },
       "the file is not a store"},
      {"read_only_store",
       [&](const std::string& folder, const std::string& store) {
         make_store(store);
         immutable(store);
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       },
       "Cannot write to the store"},
      {"store_folder_that_cannot_be_written",
       [&](const std::string& folder, const std::string& store) {
         make_store(store);
         // The store file stays writable, but its folder is immutable, so nothing new can be made
         // beside the store.
         immutable(std::filesystem::path(store).parent_path());
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       },
       "cannot be written"},
      {"resource_account_as_the_user",
       [&bytes, this](const std::string& folder, const std::string& store) {
         testing_halvory::ScopedEnv at("HALVORY_STORE", store);
         // Adding accounts needs the admin user. kUser is added as a resource account, which
         // cannot be the one running the migration.
         testing_halvory::ScopedEnv admin("HALVORY_USER", std::string("admin"));
         EXPECT_EQ(Cli({"accounts", "add", kUser, "--resource"}).exit_code, 0);
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       },
       "is a resource account"},
      {"store_folder_that_cannot_be_made",
       [&](const std::string& folder, const std::string& store) {
         // The store's folder lies two levels below store_folder. Making store_folder immutable
         // stops "in" from being created.
         const std::string above = std::filesystem::path(store).parent_path().parent_path();
         std::filesystem::create_directories(above);
         immutable(above);
         testing_files::WriteFile(folder + "/ex.txt", bytes);
         return folder + "/ex.txt";
       },
       "cannot create the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_.File(c.name);
    // The store lives in a sibling folder under "in/", which does not exist until a case makes it.
    // That keeps store failures apart from the export's folder.
    const std::string store_folder = folder + "-store";
    const std::string store = store_folder + "/in/halvory.db";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(store_folder);
    testing_halvory::ScopedEnv state("XDG_STATE_HOME", folder + "/state");
    testing_halvory::ScopedEnv store_env("HALVORY_STORE", store);
    const std::string export_path = c.make(folder, store);
    // The dry run goes first, so it cannot see anything the real run creates.
    const auto dry = Migrate({"--dry-run", export_path});
    const auto real = Migrate({export_path});
    (void)std::system(("chattr -R -i '" + folder + "' '" + store_folder + "'").c_str());
    EXPECT_EQ(real.exit_code, 1);
    EXPECT_EQ(dry.exit_code, 1);
    EXPECT_EQ(dry.out, "");
    // The dry run's message must equal the real run's word for word.
    EXPECT_EQ(dry.err, real.err);
    EXPECT_THAT(dry.err, testing::StartsWith("morvane-migrate: "));
    EXPECT_THAT(dry.err, HasSubstr(c.says));
  }
}

// A proxy the server refuses is said as the real run says it, and the dry run counts what the
// real run posts instead: into the own calendar, where the journal has the export already.
TEST_F(MigrateOutputs, ADryRunMeetsTheProxyAsTheRealRunDoes) {
  const std::string export_path = Export();
  // A first run into the user's own calendar, so the journal already holds this export for that
  // target.
  ASSERT_EQ(Migrate({"-q", export_path}).exit_code, 0);
  // Room 4 is a resource without a grant, so it is refused; Room 5 is granted to kUser.
  ASSERT_EQ(Cli({"accounts", "add", "Room 4", "--resource"}).exit_code, 0);
  ASSERT_EQ(Cli({"accounts", "add", "Room 5", "--resource"}).exit_code, 0);
  ASSERT_EQ(Cli({"grant", "Room 5", "--to", kUser}).exit_code, 0);
  const struct {
    const char* proxy;
    std::string err;
    int items;
  } cases[] = {
      {"Nobody", "morvane-migrate: Unable to proxy to Nobody, using root account instead.\n", 0},
      {"Room 4", "morvane-migrate: Unable to proxy to Room 4, using root account instead.\n", 0},
      {"Room 5", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    const auto dry = Migrate({"-q", "--dry-run", export_path, c.proxy});
    const auto real = Migrate({"-q", export_path, c.proxy});
    EXPECT_EQ(dry.exit_code, 0);
    EXPECT_EQ(real.exit_code, 0);
    EXPECT_EQ(dry.err, c.err);
    EXPECT_EQ(real.err, c.err);
    const std::string count = std::to_string(c.items);
    EXPECT_EQ(dry.out, "Dry run completed. " + count + " items would be converted.\n");
    EXPECT_EQ(real.out, "Conversion completed. " + count + " items converted.\n");
  }
  // The own calendar still holds only the first run's two items, and Room 5 has the two from its
  // real run; the dry runs posted nothing.
  EXPECT_EQ(Items().size(), 2u);
  EXPECT_EQ(Items("Room 5").size(), 2u);
}

}  // namespace
