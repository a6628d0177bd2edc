// halvory connect against a real Radicale: what it writes, and that the store signs in with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "halvory/caldav/session.h"
#include "halvory/caldav/settings.h"
#include "tests/support/dav_servers.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"

namespace testing_caldav {
namespace {

using testing_dav::DavServer;
using testing_dav::ServerKind;

class ConnectTest : public ::testing::Test {
 protected:
  // folder_ is declared before config_, so it exists when this initializer asks it for a path.
  // XDG_CONFIG_HOME then points at the folder's config directory for the whole test, and the child
  // processes inherit it.
  ConnectTest() : config_("XDG_CONFIG_HOME", folder_.File("config")) {}

  // halvory connect with these arguments, standard input from the text.
  testing_halvory::ProcessResult Connect(const std::string& arguments, const std::string& input) {
    const std::string in = folder_.Write("stdin", input);
    // Under sh -c, "$0" is HALVORY_CLI and "$1" is the stdin file. The arguments are spliced in
    // unquoted so the shell splits them into words. exec replaces the shell, so the exit code and
    // signals are halvory's own.
    return testing_halvory::RunProcess(
        {"/bin/sh", "-c", std::string("exec \"$0\" connect ") + arguments + " < \"$1\"",
         HALVORY_CLI, in});
  }

  static mode_t Mode(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    // That lets a regular file compare equal to 0600 and a directory to 0700.
    return status.st_mode & 07777;
  }

  testing_files::TempFolder folder_;
  testing_halvory::ScopedEnv config_;
  DavServer server_{ServerKind::kRadicale};
};

TEST_F(ConnectTest, WritesPrivateSettingsThatSignIn) {
  const std::string settings_path = folder_.File("config") + "/halvory/store.conf";
  const std::string netrc_path = folder_.File("config") + "/halvory/netrc";
  // --password-stdin reads the password from the stdin file written by Connect; --connections 2
  // must then appear as "connections = 2" in the settings.
  const auto result = Connect(server_.url() + " --user dave --password-stdin --connections 2",
                              std::string(testing_dav::kDavePassword) + "\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Connected to " + server_.url() +
                            " as dave: items go to the calendar \"Calendar\" (" + server_.url() +
                            "dave/calendar/).\n");
  EXPECT_EQ(result.out.find("sesame"), std::string::npos);
  EXPECT_EQ(result.err.find("sesame"), std::string::npos);
  EXPECT_EQ(testing_files::ReadFile(settings_path),
            "# The stand-in server's store; written by halvory connect.\nurl = " + server_.url() +
                "\nuser = dave\nconnections = 2\ncalendar = " + server_.url() +
                "dave/calendar/\nprincipal = " + server_.url() + "dave/\n");
  // Both written files must be readable only by the owner, and the directory holding them only by
  // the owner.
  EXPECT_EQ(Mode(settings_path), 0600u);
  EXPECT_EQ(Mode(netrc_path), 0600u);
  EXPECT_EQ(Mode(folder_.File("config") + "/halvory"), 0700u);

  // SettingsPath resolves through the XDG_CONFIG_HOME set by config_, so this process reads back
  // exactly the file the child wrote.
  const auto settings = halvory::caldav::LoadSettings(halvory::caldav::SettingsPath());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->netrc_path, netrc_path);
  // The callback ignores every message it is given; only the calendar URL discovered at sign-in is
  // checked.
  auto session = halvory::caldav::Session::SignIn(*settings, [](const std::string&) {});
  EXPECT_EQ(session->calendar().url, server_.url() + "dave/calendar/");

  // --sqlite needs no stdin and must delete both the settings and the netrc file.
  const auto back = Connect("--sqlite", "");
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.out, "The stand-in server keeps its items in its SQLite store.\n");
  EXPECT_FALSE(std::filesystem::exists(settings_path));
  EXPECT_FALSE(std::filesystem::exists(netrc_path));
}

// The zone is kept with the other settings; one that is none is a usage error that changes
// nothing.
TEST_F(ConnectTest, KeepsTheTimeZone) {
  const std::string settings_path = folder_.File("config") + "/halvory/store.conf";
  const auto zoned = Connect(server_.url() +
                                 " --user dave --password-stdin --time-zone "
                                 "Europe/Berlin",
                             std::string(testing_dav::kDavePassword) + "\n");
  ASSERT_EQ(zoned.exit_code, 0) << zoned.err;
  const std::string written = testing_files::ReadFile(settings_path);
  EXPECT_EQ(written,
            "# The stand-in server's store; written by halvory connect.\nurl = " + server_.url() +
                "\nuser = dave\ntime-zone = Europe/Berlin\ncalendar = " + server_.url() +
                "dave/calendar/\nprincipal = " + server_.url() + "dave/\n");
  // Reading the file back must also give the zone, not only the written text.
  EXPECT_EQ(halvory::caldav::LoadSettings(settings_path)->time_zone, "Europe/Berlin");

  const auto refused = Connect(server_.url() + " --user dave --password-stdin --time-zone Berlin",
                               std::string(testing_dav::kDavePassword) + "\n");
  // A bad zone exits with 2, like the other usage errors, while a refused sign-in exits with 1.
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err,
            "halvory connect: --time-zone: \"Berlin\" is no time zone of the time zone database; "
            "give one such as Europe/Berlin or UTC, or floating\n"
            "Try 'halvory connect --help'.\n");
  // The earlier successful write must survive the refused run byte for byte.
  EXPECT_EQ(testing_files::ReadFile(settings_path), written);
}

TEST_F(ConnectTest, RefusedSignInChangesNothing) {
  // No trailing newline here, unlike the other tests, so a password without a newline must be
  // accepted too.
  const auto first = Connect(server_.url() + " --user dave --password-stdin",
                             std::string(testing_dav::kDavePassword));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string settings_path = folder_.File("config") + "/halvory/store.conf";
  const std::string before = testing_files::ReadFile(settings_path);

  const auto wrong = Connect(server_.url() + " --user alice --password-stdin", "wrong\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err, "halvory connect: The CalDAV server " + server_.url() +
                           " did not sign in the user \"alice\": 401 Unauthorized: Access to "
                           "the requested resource forbidden.\n");
  EXPECT_EQ(testing_files::ReadFile(settings_path), before);
  // A failed sign-in must also remove the trial credentials file, not only leave the settings
  // alone.
  EXPECT_FALSE(std::filesystem::exists(folder_.File("config") + "/halvory/netrc.new"));

  struct Case {
    const char* arguments;
    const char* error;
  } usage[] = {
      {"", "halvory connect: missing URL\nTry 'halvory connect --help'.\n"},
      {"--sqlite http://127.0.0.1/",
       "halvory connect: --sqlite takes no URL and no other option\nTry 'halvory connect "
       "--help'.\n"},
      {"http://dav.example.org/ --user dave",
       "halvory connect: Refusing plain http:// to dav.example.org (the password and the items "
       "would go unencrypted): use https://, or allow that host with halvory connect "
       "--plain-http-host dav.example.org\n"},
      {"http://dav.example.org/ --plain-http-host",
       "halvory connect: option --plain-http-host needs a value\nTry 'halvory connect "
       "--help'.\n"},
      {"https://dav.example.org/ --request-timeout 0",
       "halvory connect: --request-timeout takes a number of seconds from 1 to 86400\nTry "
       "'halvory connect --help'.\n"},
      {"https://dav.example.org/ --user dave",
       "halvory connect: no terminal to ask for the password on; give it with "
       "--password-stdin\nTry 'halvory connect --help'.\n"},
  };
  // Every case gets an empty stdin, so the last one finds no terminal and no password. Each case
  // must fail before touching the settings written by the first sign-in.
  for (const Case& c : usage) {
    const auto result = Connect(c.arguments, "");
    EXPECT_NE(result.exit_code, 0) << c.arguments;
    EXPECT_EQ(result.err, c.error) << c.arguments;
  }
  EXPECT_EQ(testing_files::ReadFile(settings_path), before);
}

// The trial credentials file holds the password: stopped by SIGTERM while it signs in, connect
// leaves none behind.
TEST_F(ConnectTest, SigtermLeavesNoTrialCredentials) {
  // Every request gets the same Answer. The test relies on connect still being inside sign-in when
  // SIGTERM arrives, after the first request has been seen.
  testing_dav::AnsweringServer silent([](const testing_dav::AnsweringServer::Request&) {
    return testing_dav::AnsweringServer::Answer{"", false, true};
  });
  const std::string in = folder_.Write("stdin", "a-password\n");
  const testing_dav::Spawned connect = testing_dav::Spawn(
      {"/bin/sh", "-c", "exec \"$0\" connect \"$1\" --user alice --password-stdin < \"$2\"",
       HALVORY_CLI, silent.url(), in},
      true);
  // Seeing the first request means connect is mid sign-in, and the test expects the trial file to
  // exist by then.
  ASSERT_TRUE(silent.WaitRequests(1));  // signing in, so the trial file is written
  const std::string trial = folder_.File("config") + "/halvory/netrc.new";
  EXPECT_TRUE(std::filesystem::exists(trial));
  ::kill(connect.pid, SIGTERM);
  int status = 0;
  // waitpid can be interrupted by a signal sent to this test process, so it is retried until it
  // reaps the child.
  while (::waitpid(connect.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(connect.output);
  // The status must show death by SIGTERM itself, not a normal exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // Neither the trial file nor a final netrc may remain, so the password is left in neither place.
  EXPECT_FALSE(std::filesystem::exists(trial));
  EXPECT_FALSE(std::filesystem::exists(folder_.File("config") + "/halvory/netrc"));
}

}  // namespace
}  // namespace testing_caldav
