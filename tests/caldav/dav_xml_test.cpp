// The multistatus reader on well-formed answers as servers write them: status lines with and
// without their words, hrefs written over several lines, relative and absolute hrefs.
#include "halvory/caldav/dav_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halvory/caldav/settings.h"

namespace testing_caldav {
namespace {

using halvory::caldav::CaldavError;
using halvory::caldav::DavResponse;
using halvory::caldav::kDav;
using halvory::caldav::ReadMultistatus;
using halvory::caldav::ResolveHref;

// Multistatus builds a listing of one response with one propstat whose only property is
// displayname "Work", under the given status. The href and status are pasted in unescaped, so rows
// can put newlines, tabs and spaces inside those elements.
std::string Multistatus(const std::string& href, const std::string& status) {
  return "<?xml version=\"1.0\"?>\n<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + href +
         "</D:href><D:propstat><D:prop><D:displayname>Work</D:displayname></D:prop><D:status>" +
         status + "</D:status></D:propstat></D:response></D:multistatus>";
}

struct StatusCase {
  const char* name;
  const char* status;
  // Whether Prop must find displayname once the status line has been read.
  bool found;  // the property counts as answered
};

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

// The rows expect the property to be kept only when the code after the protocol word is exactly
// 200. "HTTP/1.1 2000" and "404 200 gone" would both contain 200 if the reader searched the text
// for it, and both are expected to be dropped.
TEST_P(StatusLine, PropertiesCountOnlyUnder200) {
  const std::vector<DavResponse> responses =
      ReadMultistatus(Multistatus("/cal/", GetParam().status));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].Prop(kDav, "displayname") != nullptr, GetParam().found);
}

// The lambda turns each row's name into the test's suffix, so the names must be unique and usable
// as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Reader, StatusLine,
    ::testing::Values(StatusCase{"WithReason", "HTTP/1.1 200 OK", true},
                      StatusCase{"WithoutReason", "HTTP/1.1 200", true},
                      StatusCase{"OverLines", "\n   HTTP/1.1 200 OK\n ", true},
                      StatusCase{"Http2", "HTTP/2 200", true},
                      StatusCase{"NotFound", "HTTP/1.1 404 Not Found", false},
                      StatusCase{"NotFoundWithoutReason", "HTTP/1.1 404", false},
                      StatusCase{"FourDigits", "HTTP/1.1 2000", false},
                      StatusCase{"TwoHundredInTheWords", "HTTP/1.1 404 200 gone", false},
                      StatusCase{"NoCode", "HTTP/1.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A status written directly under the response, with no propstat, is expected as the number in
// DavResponse::status, with found left empty.
TEST(DavXmlTest, ResponseStatusOfAWholeResponse) {
  const std::vector<DavResponse> responses = ReadMultistatus(
      "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/gone/</D:href>"
      "<D:status>HTTP/1.1 404</D:status></D:response></D:multistatus>");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 404);
  EXPECT_TRUE(responses[0].found.empty());
}

struct HrefCase {
  const char* name;
  const char* base;  // the request's URL
  const char* href;  // as the server wrote it
  // The full URL ResolveHref must return.
  const char* resolved;
};

class Href : public ::testing::TestWithParam<HrefCase> {};

// The href goes through ReadMultistatus before ResolveHref, so the trimming the rows expect may be
// done by either one.
TEST_P(Href, TrimmedAndReadAgainstTheRequest) {
  const std::vector<DavResponse> responses =
      ReadMultistatus(Multistatus(GetParam().href, "HTTP/1.1 200 OK"));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(ResolveHref(GetParam().base, responses[0].href), GetParam().resolved);
}

// Per the rows, spaces, tabs, CR and LF around the href are dropped. A relative href is read
// against the request's URL, "../" climbs one folder, and an absolute href is kept as written,
// even on another host. A %20 escape is passed through undecoded.
INSTANTIATE_TEST_SUITE_P(
    Reader, Href,
    ::testing::Values(HrefCase{"Path", "http://127.0.0.1:5232/alice/", "/alice/cal/",
                               "http://127.0.0.1:5232/alice/cal/"},
                      HrefCase{"OverSeveralLines", "http://127.0.0.1:5232/", "\n  /cal/\n",
                               "http://127.0.0.1:5232/cal/"},
                      HrefCase{"TabsAndCarriageReturns", "http://127.0.0.1:5232/", "\t/cal/\r\n",
                               "http://127.0.0.1:5232/cal/"},
                      HrefCase{"RelativeToTheRequest", "https://dav.example.org/home/alice/",
                               "work/", "https://dav.example.org/home/alice/work/"},
                      HrefCase{"DotSegments", "https://dav.example.org/home/alice/", "../bob/",
                               "https://dav.example.org/home/bob/"},
                      HrefCase{"Absolute", "http://127.0.0.1:5232/",
                               "http://127.0.0.1:5232/x/y.ics", "http://127.0.0.1:5232/x/y.ics"},
                      HrefCase{"AbsoluteElsewhere", "http://127.0.0.1:5232/",
                               " https://other.example.org/p/ ", "https://other.example.org/p/"},
                      HrefCase{"Escaped", "http://127.0.0.1:5232/", "/a%20b/",
                               "http://127.0.0.1:5232/a%20b/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DavXmlTest, BlankHrefIsNoAddress) {
  // An href of blanks alone trims to nothing. That is expected to throw CaldavError rather than
  // resolve to the base URL.
  EXPECT_THROW((void)ResolveHref("http://127.0.0.1:5232/", " \n "), CaldavError);
}

// One response of a streamed listing past the bound is an error, said as soon as it is past,
// not at the listing's end.
TEST(DavXmlTest, ResponseLargerThanTheBoundStopsTheReader) {
  // The second argument is the bound in bytes: 1 << 20 = 1,048,576, the "1 MiB" of the message.
  // The callback ignores what it is given.
  halvory::caldav::MultistatusReader reader([](DavResponse&) {}, 1 << 20);
  // The response is opened but never closed, so every later chunk counts toward this one response.
  reader.Feed("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a</D:href>");
  try {
    // Sixteen 64 KiB chunks are exactly 1 MiB, and the opening text puts the response over the
    // bound by the 16th. So the throw must come from a Feed inside this loop, well before all 32
    // chunks (2 MiB) or any Finish.
    for (int i = 0; i < 32; ++i) reader.Feed(std::string(64 * 1024, 'x'));
    FAIL() << "a response past the bound was read on";
  } catch (const CaldavError& error) {
    // The whole message is compared, including the bound written as 1 MiB.
    EXPECT_STREQ(error.what(), "Cannot read the server's answer: one response passed 1 MiB");
  }
}

// The blanks between responses are not kept: a listing of any length stays small.
TEST(DavXmlTest, BlanksBetweenResponsesAreNotHeld) {
  std::size_t seen = 0;
  // seen counts each response handed to the callback.
  halvory::caldav::MultistatusReader reader([&](DavResponse&) { ++seen; }, 1 << 20);
  reader.Feed("<D:multistatus xmlns:D=\"DAV:\">");
  for (int i = 0; i < 64; ++i) {
    // Each chunk is one complete response followed by 64 KiB of spaces. The 64 chunks total about
    // four times the bound, and the test expects no throw.
    reader.Feed("<D:response><D:href>/a</D:href></D:response>" + std::string(64 * 1024, ' '));
  }
  reader.Feed("</D:multistatus>");
  // seen is checked only after Finish, so a response the reader hands over at Finish is counted
  // too.
  reader.Finish();
  EXPECT_EQ(seen, 64u);
}

}  // namespace
}  // namespace testing_caldav
