// The CalDAV store against answers a real server may give that the servers the tests start do
// not: redirects within the server and to another one, a status line without its words, hrefs
// over several lines, an answer that never ends and one that never comes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "halvory/caldav/http.h"
#include "halvory/caldav/session.h"
#include "halvory/caldav/settings.h"
#include "tests/support/dav_servers.h"
#include "tests/support/files.h"

namespace testing_caldav {
namespace {

using halvory::caldav::CaldavError;
using halvory::caldav::Http;
using halvory::caldav::HttpReply;
using halvory::caldav::Session;
using halvory::caldav::Settings;
using testing_dav::AnsweringServer;

constexpr const char* kPassword = "alice-secret";
// Base64 of alice:alice-secret.
constexpr const char* kBasic = "Basic YWxpY2U6YWxpY2Utc2VjcmV0";

class AnswersTest : public ::testing::Test {
 protected:
  // alice at url, with a netrc that names 127.0.0.1 (and 127.0.0.2, so only the origin rule
  // keeps the password from another host).
  Settings For(const std::string& url) {
    Settings settings;
    settings.url = url;
    settings.user = "alice";
    settings.netrc_path =
        folder_.Write("netrc", std::string("machine 127.0.0.1 login alice password ") + kPassword +
                                   "\nmachine 127.0.0.2 login alice password " + kPassword + "\n");
    ::chmod(settings.netrc_path.c_str(), 0600);
    return settings;
  }

  testing_files::TempFolder folder_;
};

// Every answer of another service: whatever reaches it is a fault.
AnsweringServer::Answer Nothing(const AnsweringServer::Request&) {
  return {AnsweringServer::Reply("404 Not Found", ""), false, false};
}

struct RedirectCase {
  const char* name;
  const char* method;
  const char* status;
};

class Redirect : public AnswersTest, public ::testing::WithParamInterface<RedirectCase> {};

// Within the server, the request goes again to the new address, the same method and body, the
// password along.
TEST_P(Redirect, WithinTheServerIsFollowedForEveryMethod) {
  AnsweringServer server([&](const AnsweringServer::Request& request) -> AnsweringServer::Answer {
    if (request.target == "/cal/item.ics") {
      return {AnsweringServer::Reply(GetParam().status, "Location: /moved/item.ics\r\n"), false,
              false};
    }
    return {AnsweringServer::Reply("201 Created", ""), false, false};
  });
  Http http(For(server.url()));
  const std::string body = std::string(GetParam().method) == "GET" ? "" : "the body";
  const HttpReply reply =
      http.Send({GetParam().method, server.url() + "cal/item.ics", {"Depth: 0"}, body, {}});
  EXPECT_TRUE(reply.transferred) << reply.error;
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.url, server.url() + "moved/item.ics");
  const std::vector<AnsweringServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, GetParam().method);
  EXPECT_EQ(requests[1].target, "/moved/item.ics");
  EXPECT_EQ(requests[1].body, body);
  EXPECT_EQ(requests[1].authorization, kBasic);
}

// To another port or host: nothing goes there, and the message names both addresses and how
// to use the other one.
TEST_P(Redirect, ElsewhereIsNotFollowedAndNamesBothAddresses) {
  AnsweringServer elsewhere(&Nothing);
  struct Target {
    std::string location;
    std::string why;
  };
  const Target targets[] = {
      {elsewhere.url() + "cal/",
       ", another server: not followed, so the password goes to http://127.0.0.1:PORT alone; "
       "to use that server, connect to it (halvory connect " +
           elsewhere.url() + "cal/ --user alice)"},
      {"http://127.0.0.2:" + std::to_string(elsewhere.port()) + "/cal/",
       ": refusing plain http:// to 127.0.0.2 (the password and the items would go "
       "unencrypted): use https://, or allow that host with halvory connect --plain-http-host "
       "127.0.0.2"},
  };
  for (const Target& target : targets) {
    AnsweringServer server([&](const AnsweringServer::Request&) -> AnsweringServer::Answer {
      return {AnsweringServer::Reply(GetParam().status, "Location: " + target.location + "\r\n"),
              false, false};
    });
    Http http(For(server.url()));
    const HttpReply reply =
        http.Send({GetParam().method, server.url() + "cal/x.ics", {}, "the body", {}});
    EXPECT_FALSE(reply.transferred);
    EXPECT_TRUE(reply.refused);
    std::string why = target.why;
    if (const std::size_t at = why.find("PORT"); at != std::string::npos) {
      why.replace(at, 4, std::to_string(server.port()));
    }
    EXPECT_EQ(reply.error, "The CalDAV server " + server.url() + " redirected " + server.url() +
                               "cal/x.ics to " + target.location + why);
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Methods, Redirect,
    ::testing::Values(RedirectCase{"Put307", "PUT", "307 Temporary Redirect"},
                      RedirectCase{"Put301", "PUT", "301 Moved Permanently"},
                      RedirectCase{"Get302", "GET", "302 Found"},
                      RedirectCase{"Report308", "REPORT", "308 Permanent Redirect"},
                      RedirectCase{"Propfind301", "PROPFIND", "301 Moved Permanently"}),
    [](const auto& info) { return std::string(info.param.name); });

// An address the server names on another server gets no request at all.
TEST_F(AnswersTest, AddressOnAnotherServerGetsNothing) {
  AnsweringServer elsewhere(&Nothing);
  AnsweringServer server(&Nothing);
  Http http(For(server.url()));
  try {
    (void)http.Send({"PROPFIND", elsewhere.url() + "principal/", {}, {}, {}});
    FAIL() << "sent to another server";
  } catch (const CaldavError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The CalDAV server " + server.url() + " named " + elsewhere.url() +
                  "principal/, on another server: nothing is sent there, so the password goes "
                  "to http://127.0.0.1:" +
                  std::to_string(server.port()) +
                  " alone; to use that server, connect to it (halvory connect " + elsewhere.url() +
                  "principal/)");
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A well-formed answer as some servers write it: the status without its words, the hrefs over
// several lines. The calendar is read, not refused.
TEST_F(AnswersTest, StatusWithoutReasonAndHrefsOverLines) {
  AnsweringServer server([](const AnsweringServer::Request& request) -> AnsweringServer::Answer {
    if (request.method != "PROPFIND") return Nothing(request);
    return {AnsweringServer::Reply(
                "207 Multi-Status", "Content-Type: application/xml\r\n",
                "<?xml version=\"1.0\"?>\n<D:multistatus xmlns:D=\"DAV:\" "
                "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:response><D:href>\n  /cal/\n"
                "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/><C:calendar/>"
                "</D:resourcetype><D:displayname>Work</D:displayname><D:current-user-principal>"
                "<D:href>\n /principals/alice/\n</D:href></D:current-user-principal></D:prop>"
                "<D:status>HTTP/1.1 200</D:status></D:propstat></D:response></D:multistatus>"),
            false, false};
  });
  auto session = Session::SignIn(For(server.url() + "cal/"), [](const std::string&) {});
  EXPECT_EQ(session->calendar().url, server.url() + "cal/");
  EXPECT_EQ(session->calendar().name, "Work");
  EXPECT_EQ(session->principal(), server.url() + "principals/alice/");
}

// A 207 whose body keeps coming is cut at the bound, with the server and the bound named.
TEST_F(AnswersTest, AnswerThatNeverEndsIsCutAtTheBound) {
  AnsweringServer server([](const AnsweringServer::Request&) -> AnsweringServer::Answer {
    return {
        "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nConnection: close\r\n"
        "\r\n<?xml version=\"1.0\"?>\n<D:multistatus xmlns:D=\"DAV:\"><D:response>",
        true, false};
  });
  try {
    (void)Session::SignIn(For(server.url() + "cal/"), [](const std::string&) {});
    FAIL() << "signed in";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kSignIn);
    EXPECT_EQ(std::string(error.what()), "The CalDAV server " + server.url() +
                                             "cal/ sent more than 16 MiB in answer to PROPFIND " +
                                             server.url() + "cal/, more than an answer may hold");
  }
}

// A server that takes the request and never answers fails it at the request-timeout.
TEST_F(AnswersTest, AnswerThatNeverComesEndsAtTheRequestTimeout) {
  AnsweringServer server([](const AnsweringServer::Request&) -> AnsweringServer::Answer {
    return {"", false, true};
  });
  Settings settings = For(server.url() + "cal/");
  settings.request_timeout_seconds = 1;
  try {
    (void)Session::SignIn(settings, [](const std::string&) {});
    FAIL() << "signed in";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kSignIn);
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("Cannot reach the CalDAV server " + server.url() +
                             "cal/: no whole answer within the request-timeout of 1 seconds (",
                         0),
              0u)
        << text;
  }
}

}  // namespace
}  // namespace testing_caldav
