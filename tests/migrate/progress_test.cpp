// Progress is drawn on a terminal only: the command runs with a pseudo-terminal as its output.
#include <gmock/gmock.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/migrate/migrate_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class Progress : public testing_migrate::MigrateTest {
 protected:
  // What the command wrote to the terminal, standard output and error alike.
  static std::string OnATerminal(std::vector<std::string> args, unsigned short columns = 80) {
    args.insert(args.begin(), MIGRATE_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int terminal = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::string seen;
    for (;;) {
      pollfd poller{terminal, POLLIN, 0};
      if (::poll(&poller, 1, 60000) <= 0) break;
      char buffer[4096];
      const ssize_t got = ::read(terminal, buffer, sizeof buffer);
      if (got <= 0) break;  // the command has ended and closed the terminal
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seen;
  }
};

TEST_F(Progress, IsDrawnOnATerminalUnlessQuiet) {
  const std::string sample = CopyIn(std::string(MHC_SAMPLES) + "/calendar.txt");
  const std::string shown = OnATerminal({sample});
  EXPECT_THAT(shown, HasSubstr("36 of 36 records, "));
  EXPECT_THAT(shown, HasSubstr(" items/s, 0:00 left"));
  EXPECT_THAT(shown, HasSubstr("Conversion completed. 36 items converted."));
  EXPECT_THAT(OnATerminal({"--quiet", "--again", sample}), Not(HasSubstr(" records, ")));
}

TEST_F(Progress, FitsANarrowTerminalAndIsClearedBeforeTheFinalLine) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += testing_migrate::Record('N', "3/4/99", "n");
  const std::string export_path = Write("cal.txt", bytes);
  const std::string shown = OnATerminal({"--dry-run", export_path}, 30);
  const std::string final_line = "Dry run completed. 3000 items would be converted.";
  const std::size_t at = shown.find(final_line);
  ASSERT_NE(at, std::string::npos) << shown;
  EXPECT_THAT(shown.substr(0, at), testing::EndsWith("\r\033[K")) << "cleared first";
  // Each drawing starts with a return and a clear; none reaches the last column.
  std::size_t drawings = 0;
  for (std::size_t from = shown.find("\r\033[K"); from < at;
       from = shown.find("\r\033[K", from + 1)) {
    const std::size_t end = std::min(shown.find('\r', from + 1), at);
    EXPECT_LT(end - from - 4, 30u) << shown.substr(from + 4, end - from - 4);
    ++drawings;
  }
  EXPECT_GT(drawings, 0u);
}

}  // namespace
