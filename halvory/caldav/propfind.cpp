/*
 * Builds PROPFIND bodies, reads calendars out of multistatus answers, and judges the replies of a
 * sign-in. SignInPropfind is the usual path: it sends a PROPFIND, lets CheckSignedIn turn an
 * unreachable server, a refused request or a 401 into a sign-in CaldavError, demands a 207, and
 * fails when the first response carries an error status. CalendarFrom and FirstTakingEvents then
 * read calendars from a listing against the URL that answered, so relative hrefs resolve against
 * the server that replied.
 */
#include "halvory/caldav/propfind.h"

#include "halvory/caldav/http.h"
#include "halvory/caldav/url_parts.h"

namespace halvory::caldav {
namespace {

// Why a 401 may not be the password's fault: the credentials file holds none for the host as
// the URL names it (libcurl matches the name as typed: 127.0.0.1 is not localhost).
std::string PasswordHint(const Settings& settings) {
  // With no user set, there is nothing for the credentials file to match, so the hint asks for a
  // user rather than pointing at the file.
  if (settings.user.empty()) {
    return "; no user is set to sign in as: connect with halvory connect " + settings.url +
           " --user NAME";
  }
  const std::string host = HostOf(settings.url);
  // A machine entry for this host, or a default entry (which NetrcHasMachine also counts), means
  // the file is not the likely cause, so no hint is added and the 401 text stands alone.
  if (NetrcHasMachine(settings.netrc_path, host)) return {};
  return "; the credentials file " + settings.netrc_path + " holds no password for " + host +
         ", the host as this URL names it: connect with halvory connect " + settings.url +
         " --user " + settings.user;
}

}  // namespace

std::string Propfind(std::string_view props) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
             "<D:propfind xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop>") +
         std::string(props) + "</D:prop></D:propfind>";
}

// Calendar URLs are kept with a trailing slash so that hrefs resolved against them land inside the
// collection. A URL that already ends in a slash is left as it is.
std::string WithSlash(std::string url) {
  if (!url.ends_with('/')) url += '/';
  return url;
}

bool IsCalendar(const DavResponse& response) {
  const XmlNode* type = response.Prop(kDav, "resourcetype");
  return type && type->Child(kCaldav, "calendar");
}

Calendar CalendarFrom(const DavResponse& response, const std::string& base) {
  Calendar calendar;
  // The href is resolved against the base the caller passes, which is the URL that answered, so
  // the calendar's address follows any redirect the reply took.
  calendar.url = WithSlash(ResolveHref(base, response.href));
  if (const XmlNode* name = response.Prop(kDav, "displayname"); name && !name->text.empty()) {
    calendar.name = name->text;
  } else {
    // Without a display name, the last path segment names the calendar. For "/dav/work/", the
    // trailing slash is dropped to give "/dav/work", and the text after the last slash, "work",
    // becomes the name.
    std::string path = UrlPart(calendar.url, CURLUPART_PATH);
    path.pop_back();
    calendar.name = path.substr(path.rfind('/') + 1);
  }
  if (const XmlNode* set = response.Prop(kCaldav, "supported-calendar-component-set")) {
    for (const XmlNode& comp : set->children) {
      if (comp.ns == kCaldav && comp.name == "comp")
        calendar.components.push_back(comp.Attribute("name"));
    }
  }
  // Writability is decided only when the server lists privileges; otherwise the calendar keeps
  // Calendar's own default. Once the list is present, a granted DAV write, write-content or all
  // privilege at any depth of the list makes the calendar writable.
  if (const XmlNode* privileges = response.Prop(kDav, "current-user-privilege-set")) {
    calendar.writable = false;
    for (const XmlNode& privilege : privileges->children) {
      for (const XmlNode& granted : privilege.children) {
        if (granted.ns == kDav &&
            (granted.name == "write" || granted.name == "write-content" || granted.name == "all")) {
          calendar.writable = true;
        }
      }
    }
  }
  return calendar;
}

std::optional<Calendar> FirstTakingEvents(const std::vector<DavResponse>& listing,
                                          const std::string& base) {
  for (const DavResponse& response : listing) {
    if (!IsCalendar(response)) continue;
    Calendar calendar = CalendarFrom(response, base);
    if (calendar.Takes("VEVENT")) return calendar;
  }
  return std::nullopt;
}

// A reply that was never transferred is never a multistatus, whatever its status field holds.
bool IsMultistatus(const HttpReply& reply) { return reply.transferred && reply.status == 207; }

void CheckSignedIn(const Http& http, const HttpReply& reply) {
  const Settings& settings = http.settings();
  // The order of checks matters. A refused request carries its own full message, an untransferred
  // reply names the server it could not reach, and only a transferred reply's status is looked at.
  // Any status other than 401 returns to the caller.
  if (reply.refused) throw CaldavError::SignIn(reply.error);
  if (!reply.transferred) {
    throw CaldavError::SignIn("Cannot reach the CalDAV server " + settings.url + ": " +
                              reply.error);
  }
  if (reply.status == 401) {
    throw CaldavError::SignIn("The CalDAV server " + settings.url + " did not sign in the user \"" +
                              settings.user + "\": " + reply.StatusText() + PasswordHint(settings));
  }
}

std::vector<DavResponse> SignInPropfind(Http& http, const std::string& url, const char* depth,
                                        std::string_view props, std::string* answered_from) {
  HttpReply reply =
      http.Send({"PROPFIND", url, {kXmlType, std::string("Depth: ") + depth}, Propfind(props), {}});
  CheckSignedIn(http, reply);
  if (!IsMultistatus(reply)) {
    throw CaldavError::SignIn("The CalDAV server " + http.settings().url + " answered " +
                              reply.StatusText() + " for " + url);
  }
  // answered_from is written only once the reply is known to be a multistatus, so a caller never
  // gets the URL of a failed answer.
  if (answered_from) *answered_from = reply.url;
  std::vector<DavResponse> responses = ReadMultistatus(reply.body);
  // Some servers answer an address they have nothing at with a 207 that says 404 inside.
  if (!responses.empty() && responses.front().status >= 400) {
    throw CaldavError::SignIn("The CalDAV server " + http.settings().url + " has nothing at " +
                              url + " (it answered " + std::to_string(responses.front().status) +
                              "): check the address, or give the server's own address to find the "
                              "user's calendar");
  }
  return responses;
}

}  // namespace halvory::caldav
