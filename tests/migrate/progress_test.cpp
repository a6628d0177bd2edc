// Progress is drawn on a terminal only: the command runs with a pseudo-terminal as its output.
#include <gmock/gmock.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "tests/migrate/migrate_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class Progress : public testing_migrate::MigrateTest {
 protected:
  // What the command wrote to the terminal, standard output and error alike.
  static std::string OnATerminal(std::vector<std::string> args, unsigned short columns = 80) {
    // execv needs the program path as argv[0] and a null-terminated array of char pointers. These
    // point into args, which must stay alive until the exec.
    args.insert(args.begin(), MIGRATE_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int terminal = -1;
    // These rows and columns become the pseudo-terminal's window size, which the command can read
    // as its width.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    // forkpty returns 0 in the child, whose standard input, output and error are the terminal's
    // far side. The parent gets its own end in terminal.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    // Child: if execv fails, _exit(127) ends it without running the parent's exit handlers.
    if (pid == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::string seen;
    for (;;) {
      pollfd poller{terminal, POLLIN, 0};
      // Stops after 60 seconds with no output, or on a poll error, so a hung command cannot hang
      // the test.
      if (::poll(&poller, 1, 60000) <= 0) break;
      char buffer[4096];
      const ssize_t got = ::read(terminal, buffer, sizeof buffer);
      if (got <= 0) break;  // the command has ended and closed the terminal
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(terminal);
    // Reaps the child; its status is not checked here, only what it wrote.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seen;
  }
};

// The sample holds 36 records. The second run passes --again so those records are converted once
// more, and --quiet must keep the progress line from being drawn.
TEST_F(Progress, IsDrawnOnATerminalUnlessQuiet) {
  const std::string sample = CopyIn(std::string(MHC_SAMPLES) + "/calendar.txt");
  const std::string shown = OnATerminal({sample});
  EXPECT_THAT(shown, HasSubstr("36 of 36 records, "));
  EXPECT_THAT(shown, HasSubstr(" items/s, 0:00 left"));
  EXPECT_THAT(shown, HasSubstr("Conversion completed. 36 items converted."));
  EXPECT_THAT(OnATerminal({"--quiet", "--again", sample}), Not(HasSubstr(" records, ")));
}

// Each drawing starts with a return (and, where escapes are taken, a clear) and none reaches the
// last column; the line is cleared before the final one.
TEST_F(Progress, FitsItsWidthAndTakesEscapesOnlyFromATerminalThatTakesThem) {
  std::string bytes;
  // 3000 records give the run enough work to draw progress before the final line.
  for (int i = 0; i < 3000; ++i) bytes += testing_migrate::Record('N', "3/4/99", "n");
  const std::string export_path = Write("cal.txt", bytes);
  const struct {
    const char* name;
    // Expected width: a numeric COLUMNS wins over the window (25 under 80), a non-number falls
    // back to the window (30). Escapes are expected only when TERM is set and is not dumb.
    std::optional<std::string> columns;
    std::optional<std::string> term;
    unsigned short window;
    std::size_t width;
    bool escapes;
  } cases[] = {
      {"narrow_window", std::nullopt, "xterm", 30, 30, true},
      {"columns_narrower_than_the_window", "25", "xterm", 80, 25, true},
      {"columns_not_a_number", "wide", "xterm", 30, 30, true},
      {"dumb_terminal", "40", "dumb", 80, 40, false},
      {"no_terminal_kind", std::nullopt, std::nullopt, 30, 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before forkpty so the child inherits them.
    testing_halvory::ScopedEnv columns("COLUMNS", c.columns);
    testing_halvory::ScopedEnv term("TERM", c.term);
    const std::string shown = OnATerminal({"--dry-run", export_path}, c.window);
    const std::string final_line = "Dry run completed. 3000 items would be converted.";
    const std::size_t at = shown.find(final_line);
    ASSERT_NE(at, std::string::npos) << shown;
    // Everything before the final line is progress drawing.
    const std::string drawn = shown.substr(0, at);
    EXPECT_EQ(drawn.find('\033') != std::string::npos, c.escapes);
    // The drawn part ends with a return, plus an erase-to-end-of-line where escapes are taken, so
    // the final line starts on a cleared line.
    EXPECT_TRUE(drawn.ends_with(c.escapes ? "\r\033[K" : "\r")) << "cleared first";
    const std::string start = c.escapes ? "\r\033[K" : "\r";
    std::size_t drawings = 0;
    // Each start sequence opens one drawing; its text runs to the next return or to the end.
    for (std::size_t from = drawn.find(start); from != std::string::npos;
         from = drawn.find(start, from + 1)) {
      const std::size_t text = from + start.size();
      const std::size_t end = std::min(drawn.find('\r', text), drawn.size());
      // Strictly less than the width: with width 30, a drawing may hold at most 29 characters, so
      // it never reaches the last column.
      EXPECT_LT(end - text, c.width) << drawn.substr(text, end - text);
      // Empty texts, such as the clearing before the final line, are not counted as drawings.
      drawings += end > text;
    }
    EXPECT_GT(drawings, 0u);
  }
}

}  // namespace
