#include "halvory/caldav/session.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>

#include "halvory/caldav/dav_xml.h"
#include "halvory/caldav/http.h"
#include "halvory/caldav/uploads.h"

namespace halvory::caldav {
namespace {

constexpr const char* kXmlType = "Content-Type: application/xml; charset=utf-8";
constexpr const char* kCalendarProps =
    "<D:resourcetype/><D:displayname/><D:current-user-privilege-set/>"
    "<C:supported-calendar-component-set/>";
constexpr const char* kPrincipalProps =
    "<C:calendar-home-set/><C:schedule-default-calendar-URL/><D:principal-collection-set/>";

std::string Propfind(std::string_view props) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
             "<D:propfind xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop>") +
         std::string(props) + "</D:prop></D:propfind>";
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string PathOf(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  char* text = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_PATH, &text, 0) != CURLUE_OK) {
    return {};
  }
  std::string path(text);
  curl_free(text);
  return path;
}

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
  calendar.url = WithSlash(ResolveHref(base, response.href));
  if (const XmlNode* name = response.Prop(kDav, "displayname"); name && !name->text.empty()) {
    calendar.name = name->text;
  } else {
    std::string path = PathOf(calendar.url);
    path.pop_back();
    calendar.name = path.substr(path.rfind('/') + 1);
  }
  if (const XmlNode* set = response.Prop(kCaldav, "supported-calendar-component-set")) {
    for (const XmlNode& comp : set->children) {
      if (comp.ns == kCaldav && comp.name == "comp")
        calendar.components.push_back(comp.Attribute("name"));
    }
  }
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

// The first calendar of a home's listing that takes events, in the server's order.
std::optional<Calendar> FirstTakingEvents(const std::vector<DavResponse>& listing,
                                          const std::string& base);

}  // namespace

namespace {

std::optional<Calendar> FirstTakingEvents(const std::vector<DavResponse>& listing,
                                          const std::string& base) {
  for (const DavResponse& response : listing) {
    if (!IsCalendar(response)) continue;
    Calendar calendar = CalendarFrom(response, base);
    if (calendar.Takes("VEVENT")) return calendar;
  }
  return std::nullopt;
}

}  // namespace

Session::Session(const Settings& settings, Notice notice)
    : http_(std::make_unique<Http>(settings)), notice_(std::move(notice)) {
  if (!notice_) notice_ = [](const std::string& line) { std::cerr << "halvory: " << line << '\n'; };
  uploads_ = std::make_unique<Uploads>(*http_, notice_);
}

Session::~Session() = default;

std::unique_ptr<Session> Session::SignIn(const Settings& settings, Notice notice) {
  std::unique_ptr<Session> session(new Session(settings, std::move(notice)));
  if (!session->Recall()) session->Discover();
  return session;
}

namespace {

// Why a 401 may not be the password's fault: the credentials file holds none for the host as
// the URL names it (libcurl matches the name as typed: 127.0.0.1 is not localhost).
std::string PasswordHint(const Settings& settings) {
  if (settings.user.empty()) {
    return "; no user is set to sign in as: connect with halvory connect " + settings.url +
           " --user NAME";
  }
  const std::string host = HostOf(settings.url);
  if (NetrcHasMachine(settings.netrc_path, host)) return {};
  return "; the credentials file " + settings.netrc_path + " holds no password for " + host +
         ", the host as this URL names it: connect with halvory connect " + settings.url +
         " --user " + settings.user;
}

// Whether the reply is a multistatus. An unreachable server and a refused user are the
// sign-in's failure, and so is any other answer unless other_is_fine.
bool IsMultistatus(const Http& http, const HttpReply& reply, const std::string& url,
                   bool other_is_fine) {
  const Settings& settings = http.settings();
  const std::string& server = settings.url;
  if (reply.refused) throw SignInError(reply.error);
  if (!reply.transferred) {
    throw SignInError("Cannot reach the CalDAV server " + server + ": " + reply.error);
  }
  if (reply.status == 401) {
    throw SignInError("The CalDAV server " + server + " did not sign in the user \"" +
                      settings.user + "\": " + reply.StatusText() + PasswordHint(settings));
  }
  if (reply.status == 207) return true;
  if (other_is_fine) return false;
  throw SignInError("The CalDAV server " + server + " answered " + reply.StatusText() + " for " +
                    url);
}

// A PROPFIND's answers, each to be read against answered_from.
std::vector<DavResponse> SignInPropfind(Http& http, const std::string& url, const char* depth,
                                        std::string_view props, std::string* answered_from) {
  HttpReply reply =
      http.Send({"PROPFIND", url, {kXmlType, std::string("Depth: ") + depth}, Propfind(props), {}});
  IsMultistatus(http, reply, url, false);
  if (answered_from) *answered_from = reply.url;
  std::vector<DavResponse> responses = ReadMultistatus(reply.body);
  // Some servers answer an address they have nothing at with a 207 that says 404 inside.
  if (!responses.empty() && responses.front().status >= 400) {
    throw SignInError("The CalDAV server " + http.settings().url + " has nothing at " + url +
                      " (it answered " + std::to_string(responses.front().status) +
                      "): check the address, or give the server's own address to find the "
                      "user's calendar");
  }
  return responses;
}

}  // namespace

bool Session::Recall() {
  const Settings& settings = http_->settings();
  if (settings.calendar.empty() || settings.principal.empty() ||
      OriginOf(settings.calendar) != OriginOf(settings.url)) {
    return false;
  }
  HttpReply reply =
      http_->Send({"PROPFIND",
                   settings.calendar,
                   {kXmlType, "Depth: 0"},
                   Propfind(std::string(kCalendarProps) +
                            "<D:current-user-principal/><D:principal-collection-set/>"),
                   {}});
  // A refused password or a server out of reach is the sign-in's end: discovery would meet the
  // same. Any other answer, or a calendar that is not the user's now, is looked for again.
  if (!IsMultistatus(*http_, reply, settings.calendar, true)) return false;
  std::vector<DavResponse> answer;
  try {
    answer = ReadMultistatus(reply.body);
  } catch (const CaldavError&) {
    return false;
  }
  if (answer.empty() || !IsCalendar(answer.front())) return false;
  const std::vector<std::string> who = answer.front().Hrefs(kDav, "current-user-principal");
  if (who.empty() || ResolveHref(reply.url, who.front()) != settings.principal) return false;
  principal_ = settings.principal;
  calendar_ = CalendarFrom(answer.front(), reply.url);
  LearnCollections(answer.front(), reply.url);
  return true;
}

void Session::LearnCollections(const DavResponse& about, const std::string& base) {
  for (const std::string& href : about.Hrefs(kDav, "principal-collection-set")) {
    const std::string collection = WithSlash(ResolveHref(base, href));
    if (std::find(principal_collections_.begin(), principal_collections_.end(), collection) ==
        principal_collections_.end()) {
      principal_collections_.push_back(collection);
    }
  }
}

void Session::Discover() {
  const Settings& settings = http_->settings();
  const std::string start_props =
      std::string(kCalendarProps) + "<D:current-user-principal/><D:principal-collection-set/>";
  std::string base;
  std::vector<DavResponse> start;
  // RFC 6764: a server named by its address alone answers at its well-known URL.
  const std::string path = PathOf(settings.url);
  if (path.empty() || path == "/") {
    const std::string well_known = ResolveHref(settings.url, "/.well-known/caldav");
    HttpReply reply =
        http_->Send({"PROPFIND", well_known, {kXmlType, "Depth: 0"}, Propfind(start_props), {}});
    if (IsMultistatus(*http_, reply, well_known, true)) {
      base = reply.url;
      start = ReadMultistatus(reply.body);
      if (!start.empty() && start.front().status >= 400) start.clear();  // the URL itself next
    }
  }
  if (start.empty()) start = SignInPropfind(*http_, settings.url, "0", start_props, &base);
  if (start.empty()) throw SignInError("The CalDAV server " + settings.url + " answered nothing");
  const DavResponse& first = start.front();
  LearnCollections(first, base);
  const std::vector<std::string> principal = first.Hrefs(kDav, "current-user-principal");
  if (!principal.empty()) principal_ = ResolveHref(base, principal.front());

  if (IsCalendar(first)) {
    calendar_ = CalendarFrom(first, base);
  }
  if (principal_.empty()) {
    if (!calendar_.url.empty()) return;
    throw SignInError("The CalDAV server " + settings.url +
                      " does not say who the user is (current-user-principal)");
  }
  std::vector<DavResponse> about = SignInPropfind(*http_, principal_, "0", kPrincipalProps, &base);
  if (about.empty()) throw SignInError("The CalDAV server " + settings.url + " answered nothing");
  LearnCollections(about.front(), base);
  if (!calendar_.url.empty()) return;

  const std::vector<std::string> chosen =
      about.front().Hrefs(kCaldav, "schedule-default-calendar-URL");
  if (!chosen.empty()) {
    calendar_ = DescribeCalendar(ResolveHref(base, chosen.front()));
    return;
  }
  const std::vector<std::string> homes = about.front().Hrefs(kCaldav, "calendar-home-set");
  if (homes.empty()) {
    throw SignInError("The CalDAV server " + settings.url +
                      " names no calendar home (calendar-home-set) for " + principal_);
  }
  const std::string home = WithSlash(ResolveHref(base, homes.front()));
  std::string listed_from;
  const std::vector<DavResponse> listing =
      SignInPropfind(*http_, home, "1", kCalendarProps, &listed_from);
  if (std::optional<Calendar> found = FirstTakingEvents(listing, listed_from)) {
    calendar_ = std::move(*found);
    return;
  }
  const std::string url = ResolveHref(home, "calendar/");
  HttpReply made = http_->Send(
      {"MKCALENDAR",
       url,
       {kXmlType},
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>"
       "<D:displayname>Calendar</D:displayname></D:prop></D:set></C:mkcalendar>",
       {}});
  if (!made.transferred || made.status != 201) {
    throw SignInError("The user has no calendar on " + settings.url +
                      ", and the server did not make one at " + url + ": " + made.StatusText());
  }
  notice_("the user had no calendar on " + settings.url + "; made \"Calendar\" at " + url);
  calendar_ = DescribeCalendar(url);
}

Calendar Session::DescribeCalendar(const std::string& url) {
  std::string base;
  std::vector<DavResponse> responses = SignInPropfind(*http_, url, "0", kCalendarProps, &base);
  if (responses.empty() || !IsCalendar(responses.front())) {
    throw CaldavError(url + " is not a calendar");
  }
  return CalendarFrom(responses.front(), base);
}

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

std::size_t Session::Put(const Calendar& calendar, const Item& item) {
  return uploads_->Put(calendar, item);
}

void Session::CheckComponent(const Calendar& calendar, const Item& item) const {
  uploads_->CheckComponent(calendar, item);
}

void Session::OnAnswered(std::function<void(const PutAnswer&)> answered) {
  uploads_->OnAnswered(std::move(answered));
}

void Session::TellRefusalsByAnswers() { uploads_->TellRefusalsByAnswers(); }

void Session::Rest() { uploads_->Rest(); }

RestCounts Session::counts() const { return uploads_->counts(); }

void Session::List(const Calendar& calendar,
                   const std::function<void(const std::string&, const std::string&)>& visit) {
  std::exception_ptr failure;
  MultistatusReader reader([&](DavResponse& response) {
    const XmlNode* data = response.Prop(kCaldav, "calendar-data");
    if (data) visit(ResolveHref(calendar.url, response.href), data->text);
  });
  HttpRequest request{
      "REPORT",
      calendar.url,
      {kXmlType, "Depth: 1"},
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<C:calendar-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop>"
      "<D:getetag/><C:calendar-data/></D:prop><C:filter><C:comp-filter name=\"VCALENDAR\"/>"
      "</C:filter></C:calendar-query>",
      {}};
  request.sink = [&](std::string_view bytes) {
    // Thrown on, so the transfer stops: an answer that cannot be read is not read to its end.
    try {
      reader.Feed(bytes);
    } catch (...) {
      failure = std::current_exception();
      throw;
    }
  };
  HttpReply reply = http_->Send(std::move(request));
  // The status first: a page that is no multistatus stopped the reading, not the reader's fault.
  if (reply.status != 0 && reply.status != 207 && !reply.refused) {
    throw CaldavError("Cannot list the calendar " + calendar.url + ": the server answered " +
                      reply.StatusText());
  }
  if (failure) std::rethrow_exception(failure);
  if (reply.refused) throw CaldavError(reply.error);
  if (!reply.transferred) {
    throw CaldavError("Cannot list the calendar " + calendar.url + ": " + reply.error);
  }
  reader.Finish();
}

}  // namespace halvory::caldav
