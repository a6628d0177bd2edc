// The settings file as ReadSettings reads it: blanks, comments and line ends, the bounds of the
// numbers, and the line a typo stands on.
#include "halvory/caldav/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"

namespace testing_caldav {
namespace {

using halvory::caldav::CaldavError;
using halvory::caldav::Settings;

// What a row checks of the settings read.
std::string Summary(const Settings& settings) {
  // Summary joins the four checked fields into one string so a row compares them in a single
  // EXPECT_EQ. Other fields, such as netrc_path, are not part of it.
  return "url=" + settings.url + " user=" + settings.user +
         " connections=" + std::to_string(settings.connections) +
         " timeout=" + std::to_string(settings.request_timeout_seconds);
}

struct SettingsCase {
  const char* name;
  const char* text;
  const char* read;   // Summary's, when the file is read
  // Exactly one of read and error is set in each row.
  const char* error;  // after "The settings file PATH, ", when it is not
};

class SettingsReader : public ::testing::TestWithParam<SettingsCase> {};

// When the file reads but error was expected, "(an error)" is compared, so the row fails visibly.
// When it throws but a read was expected, "(read)" does the same.
TEST_P(SettingsReader, ReadsOrNamesTheLine) {
  testing_files::TempFolder folder;
  const std::string path = folder.Write("store.conf", GetParam().text);
  try {
    const Settings settings = halvory::caldav::ReadSettings(path);
    EXPECT_EQ(Summary(settings), GetParam().read ? GetParam().read : "(an error)");
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.what(), "The settings file " + path + ", " +
                                (GetParam().error ? GetParam().error : "(read)"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsReader,
    ::testing::Values(
        SettingsCase{"Empty", "", "url= user= connections=4 timeout=300", nullptr},
        SettingsCase{"BlanksCommentsAndCarriageReturns",
                     "# written by hand\r\n\r\n  url =  https://dav.example.org/ \r\n"
                     "\tuser\t=\talice\n  # indented comment\n",
                     "url=https://dav.example.org/ user=alice connections=4 timeout=300", nullptr},
        SettingsCase{"ValueHoldsAnEqualsSign", "url = https://dav.example.org/?a=b\n",
                     "url=https://dav.example.org/?a=b user= connections=4 timeout=300", nullptr},
        SettingsCase{"NoNewlineAtTheEnd", "connections = 64",
                     "url= user= connections=64 timeout=300", nullptr},
        SettingsCase{"LongestTimeout", "request-timeout = 86400",
                     "url= user= connections=4 timeout=86400", nullptr},
        SettingsCase{"NoEqualsSign", "url https://dav.example.org/\n", nullptr,
                     "line 1: \"key = value\" expected"},
        SettingsCase{"UnknownKeyOnItsLine", "# mine\n\nuser-name = alice\n", nullptr,
                     "line 3: unknown setting \"user-name\""},
        SettingsCase{"NoConnections", "connections = 0\n", nullptr,
                     "line 1: connections must be a number from 1 to 64"},
        SettingsCase{"TooManyConnections", "connections = 65\n", nullptr,
                     "line 1: connections must be a number from 1 to 64"},
        SettingsCase{"NegativeConnections", "connections = -1\n", nullptr,
                     "line 1: connections must be a number from 1 to 64"},
        SettingsCase{"ConnectionsWithAUnit", "connections = 4x\n", nullptr,
                     "line 1: connections must be a number from 1 to 64"},
        SettingsCase{"NoConnectionsGiven", "connections =\n", nullptr,
                     "line 1: connections must be a number from 1 to 64"},
        SettingsCase{"TimeoutPastADay", "request-timeout = 86401\n", nullptr,
                     "line 1: request-timeout must be a number of seconds from 1 to 86400"},
        SettingsCase{"NoTimeout", "request-timeout = 0\n", nullptr,
                     "line 1: request-timeout must be a number of seconds from 1 to 86400"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file is the defaults, its credentials file beside it.
TEST(SettingsReaderTest, MissingFileIsTheDefaults) {
  // File only names a path, so no settings file exists. The credentials path is expected beside
  // it, as "netrc" in the same folder.
  testing_files::TempFolder folder;
  const Settings settings = halvory::caldav::ReadSettings(folder.File("store.conf"));
  EXPECT_EQ(Summary(settings), "url= user= connections=4 timeout=300");
  EXPECT_EQ(settings.netrc_path, folder.File("netrc"));
}

}  // namespace
}  // namespace testing_caldav
