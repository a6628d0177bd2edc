// Proxies: another principal's default calendar, found under the server's
// principal-collection-set, taken only where the user may write it.
#include <curl/curl.h>

#include <algorithm>

#include "halvory/caldav/dav_xml.h"
#include "halvory/caldav/http.h"
#include "halvory/caldav/propfind.h"
#include "halvory/caldav/session.h"

namespace halvory::caldav {
namespace {

// A proxy name is one path segment of a principal's URL: a slash or a dot segment would take
// the path elsewhere (the user's own calendar, or out of the server's), a control character
// is in no principal's name.
bool IsPrincipalName(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

std::optional<Calendar> Session::ProxyCalendar(std::string_view name) {
  if (!IsPrincipalName(name)) return std::nullopt;
  if (principal_collections_.empty() && !principal_.empty()) {
    // Signed in by the remembered calendar, whose answer did not name them.
    std::string base;
    const std::vector<DavResponse> about =
        SignInPropfind(*http_, principal_, "0", kPrincipalProps, &base);
    if (!about.empty()) LearnCollections(about.front(), base);
  }
  char* escaped = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
  if (!escaped) throw CaldavError("Cannot look for a proxy: out of memory");
  const std::string segment = std::string(escaped) + "/";
  curl_free(escaped);
  for (const std::string& collection : principal_collections_) {
    const std::string url = ResolveHref(collection, segment);
    HttpReply reply =
        http_->Send({"PROPFIND", url, {kXmlType, "Depth: 0"}, Propfind(kPrincipalProps), {}});
    if (!reply.transferred) {
      throw CaldavError("Cannot reach the CalDAV server " + http_->settings().url + ": " +
                        reply.error);
    }
    if (reply.status == 404 || reply.status == 403) continue;
    if (reply.status != 207) {
      throw CaldavError("The CalDAV server answered " + reply.StatusText() + " for " + url);
    }
    std::vector<DavResponse> about = ReadMultistatus(reply.body);
    if (about.empty()) continue;
    std::optional<Calendar> calendar;
    const std::vector<std::string> chosen =
        about.front().Hrefs(kCaldav, "schedule-default-calendar-URL");
    const std::vector<std::string> homes = about.front().Hrefs(kCaldav, "calendar-home-set");
    if (!chosen.empty()) {
      calendar = DescribeCalendar(ResolveHref(url, chosen.front()));
    } else if (!homes.empty()) {
      const std::string home = WithSlash(ResolveHref(url, homes.front()));
      HttpReply listed =
          http_->Send({"PROPFIND", home, {kXmlType, "Depth: 1"}, Propfind(kCalendarProps), {}});
      if (!listed.transferred || listed.status != 207) continue;
      calendar = FirstTakingEvents(ReadMultistatus(listed.body), listed.url);
    }
    if (calendar && calendar->writable) return calendar;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace halvory::caldav
