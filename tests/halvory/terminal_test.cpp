// Tables on a terminal fit its width, cut and never wrapped; anywhere else they are whole.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstring>

#include "export_support.h"

namespace testing_halvory {
namespace {

// Columns by utf8proc's widths, as a terminal counts them.
std::size_t Columns(const std::string& line) {
  std::size_t width = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(line.data());
  for (std::size_t i = 0; i < line.size();) {
    utf8proc_int32_t code = 0;
    utf8proc_ssize_t length =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(line.size() - i), &code);
    if (length <= 0) return std::string::npos;
    width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(code)));
    i += static_cast<std::size_t>(length);
  }
  return width;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Terminal : public HalvoryCommand {
 protected:
  // The command with standard output on a pseudo-terminal this many columns wide.
  static std::string OnTerminal(std::vector<std::string> args, unsigned short columns) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return "";
    }
    termios modes{};
    ::tcgetattr(slave, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // lines end as written, LF alone
    ::tcsetattr(slave, TCSANOW, &modes);
    args.insert(args.begin(), HALVORY_CLI);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(master);
      ::dup2(slave, STDOUT_FILENO);
      ::close(slave);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(slave);
    std::string out;
    char buffer[4096];
    for (;;) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) <= 0) {
        ADD_FAILURE() << "no end of output from " << testing::PrintToString(args);
        ::kill(pid, SIGKILL);
        break;
      }
      ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;  // EIO once the command has closed the terminal
      out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
  }

  void AddItems() {
    const std::string body =
        "Originator: jsmith\r\nResources: Room 4\r\n" + std::string(300, 'b') + " end";
    AddStoredItem(kNote, "Budget review \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", body);
    AddStoredItem(kNote, "Caf\x65\xCC\x81 with \xF0\x9F\x98\x80", "short");
    AddStoredItem(kNote, std::string(120, 's'), "");
    store_.reset();
  }
};

TEST_F(Terminal, ANarrowOrWideTerminalGetsNoLineWiderThanItself) {
  AddItems();
  const std::string whole = Halvory({"items"}).out;
  ASSERT_EQ(Lines(whole).size(), 4u);
  EXPECT_NE(whole.find(" end\n"), std::string::npos);  // not a terminal: every cell whole
  EXPECT_EQ(whole.find("\xE2\x80\xA6"), std::string::npos);
  for (unsigned short columns : {40, 80, 132}) {
    SCOPED_TRACE(columns);
    std::string shown = OnTerminal({"items"}, columns);
    std::vector<std::string> lines = Lines(shown);
    ASSERT_EQ(lines.size(), 4u) << shown;  // one line a row: nothing wrapped
    for (const std::string& line : lines) EXPECT_LE(Columns(line), columns) << line;
    EXPECT_TRUE(lines[0].starts_with("#  Class")) << lines[0];
    EXPECT_TRUE(lines[2].starts_with("2  HV.")) << lines[2];
    EXPECT_NE(lines[1].find("\xE2\x80\xA6"), std::string::npos) << lines[1];
    // The columns still line up: each row's third column starts where the header's does.
    std::size_t subject = lines[0].find("Su");
    EXPECT_EQ(Columns(lines[2].substr(0, lines[2].find("Ca"))),
              Columns(lines[0].substr(0, subject)));
  }
  EXPECT_EQ(OnTerminal({"items"}, 1000), whole);  // room enough: the same table
  for (const std::string& line : Lines(OnTerminal({"accounts"}, 30))) {
    EXPECT_LE(Columns(line), 30u) << line;
  }
  // JSON Lines are data: never cut.
  EXPECT_EQ(OnTerminal({"items", "--format", "jsonl"}, 40),
            Halvory({"items", "--format", "jsonl"}).out);
}

}  // namespace
}  // namespace testing_halvory
