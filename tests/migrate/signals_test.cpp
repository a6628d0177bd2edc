// A stop signal that is already waiting when the command starts, as one sent in its first
// moments is: it stops the run before anything is posted, with the report and the exit status
// every stop gives, and one line saying so.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/migrate/migrate_fixture.h"
#include "tests/support/files.h"

namespace {

using testing_migrate::Record;

class StopAtStart : public testing_migrate::MigrateTest {
 protected:
  // Runs the command with signal pending and blocked from the start; its exit status, its
  // standard error in *err.
  int RunWithPending(int signal, std::vector<std::string> args, std::string* err) {
    args.insert(args.begin(), MIGRATE_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string err_path = dir_.File("err.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDERR_FILENO);
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, signal);
      ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
      ::kill(::getpid(), signal);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    *err = testing_files::ReadFile(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST_F(StopAtStart, ASignalBeforeTheFirstRecordGivesTheReportTheStatusAndOneLine) {
  const std::string export_path =
      Write("ex.txt", Record('A', "3/4/99", "One") + Record('N', "3/4/99", "Two"));
  const struct {
    int signal;
    int exit_code;
    const char* name;
  } cases[] = {{SIGTERM, 143, "SIGTERM"}, {SIGINT, 130, "SIGINT"}, {SIGHUP, 129, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = dir_.File("report.jsonl");
    std::string err;
    EXPECT_EQ(RunWithPending(c.signal, {"-q", "--report", report, export_path}, &err), c.exit_code);
    EXPECT_EQ(err, std::string("morvane-migrate: stopped by ") + c.name +
                       ": 0 posted, 0 skipped, 0 failed; run the same command again to finish\n");
    const auto objects = ReportOf(report);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects.back().value("interrupted", false), true);
    EXPECT_TRUE(Items().empty());
  }
  // Without a report, the line alone; a dry run has nothing to finish.
  std::string err;
  EXPECT_EQ(RunWithPending(SIGINT, {"-q", "--dry-run", export_path}, &err), 130);
  EXPECT_EQ(err, "morvane-migrate: stopped by SIGINT: 0 would post, 0 skipped, 0 failed\n");
  const auto rerun = Migrate({"-q", export_path});
  EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
  EXPECT_EQ(Items().size(), 2u);
}

}  // namespace
