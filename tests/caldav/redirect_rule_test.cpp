// Which redirects are followed: the origin the user connected to alone, never from https:// to
// plain http://, plain http:// only where the settings allow it.
#include "halvory/caldav/redirect_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace testing_caldav {
namespace {

struct RedirectRuleCase {
  const char* name;
  const char* server;  // the settings' URL
  const char* to;
  // The refusal's ending is appended straight after TO, so each one starts with ":" or ",".
  const char* why;  // after "The CalDAV server SERVER redirected FROM to TO"; nullptr: followed
};

class RedirectRule : public ::testing::TestWithParam<RedirectRuleCase> {};

// from is always the settings URL plus "cal/", so every row's server ends in a slash.
TEST_P(RedirectRule, FollowedOnTheOriginAlone) {
  halvory::caldav::Settings settings;
  settings.url = GetParam().server;
  // The user appears in the command the AnotherPort message suggests.
  settings.user = "alice";
  const std::string from = std::string(GetParam().server) + "cal/";
  const std::optional<std::string> refusal =
      halvory::caldav::RedirectRefusal(settings, from, GetParam().to);
  if (!GetParam().why) {
    // The refusal is streamed only when this check fails, which is when it holds a value.
    EXPECT_FALSE(refusal) << *refusal;
    return;
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, "The CalDAV server " + settings.url + " redirected " + from + " to " +
                          GetParam().to + GetParam().why);
}

// Three rows share this text. The downgrade is refused on the same host, on port 443, and on
// localhost alike.
constexpr const char* kHttpsToHttp =
    ": a redirect from https:// to plain http:// is refused; ask the server's administrator for "
    "its https:// address";

// DefaultPortAndCase expects scheme and host compared without case, and :443 equal to no port for
// https. AnotherPort expects a different port on the same host to be another server. The
// plain-http row expects a host outside the default settings to be refused.
INSTANTIATE_TEST_SUITE_P(
    Hops, RedirectRule,
    ::testing::Values(
        RedirectRuleCase{"SameOrigin", "https://dav.example.org/", "https://dav.example.org/x/",
                         nullptr},
        RedirectRuleCase{"DefaultPortAndCase", "https://dav.example.org/",
                         "HTTPS://DAV.example.org:443/x/", nullptr},
        RedirectRuleCase{"HttpsToHttp", "https://dav.example.org/", "http://dav.example.org/x/",
                         kHttpsToHttp},
        RedirectRuleCase{"HttpsToHttpOnItsPort", "https://dav.example.org/",
                         "http://dav.example.org:443/x/", kHttpsToHttp},
        RedirectRuleCase{"HttpsToHttpOfThisMachine", "https://localhost:8443/",
                         "http://localhost:8443/x/", kHttpsToHttp},
        RedirectRuleCase{"PlainHttpToAHostNotAllowed", "http://127.0.0.1:5232/",
                         "http://dav.example.org/x/",
                         ": refusing plain http:// to dav.example.org (the password and the items "
                         "would go unencrypted): use https://, or allow that host with halvory "
                         "connect --plain-http-host dav.example.org"},
        RedirectRuleCase{"AnotherPort", "http://127.0.0.1:5232/", "http://127.0.0.1:5233/x/",
                         ", another server: not followed, so the password goes to "
                         "http://127.0.0.1:5232 alone; to use that server, connect to it "
                         "(halvory connect http://127.0.0.1:5233/x/ --user alice)"},
        RedirectRuleCase{"NotHttp", "https://dav.example.org/", "ftp://dav.example.org/x/",
                         ", which is not an http:// or https:// address"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_caldav
