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

// href (absolute, or a path as servers usually give) read against the URL it came from.
std::string Resolve(const std::string& base, const std::string& href) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  char* text = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, href.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    throw CaldavError("The server gave an address that is not one: " + href);
  }
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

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
  calendar.url = WithSlash(Resolve(base, response.href));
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

bool Calendar::Takes(std::string_view component) const {
  return components.empty() ||
         std::find(components.begin(), components.end(), component) != components.end();
}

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
  session->Discover();
  return session;
}

namespace {

// Whether the reply is a multistatus. An unreachable server and a refused user are the
// sign-in's failure, and so is any other answer unless other_is_fine.
bool IsMultistatus(const Http& http, const HttpReply& reply, const std::string& url,
                   bool other_is_fine) {
  const std::string& server = http.settings().url;
  if (!reply.transferred) {
    throw SignInError("Cannot reach the CalDAV server " + server + ": " + reply.error);
  }
  if (reply.status == 401) {
    throw SignInError("The CalDAV server " + server + " did not sign in the user \"" +
                      http.settings().user + "\": " + reply.StatusText());
  }
  if (reply.status == 207) return true;
  if (other_is_fine) return false;
  throw SignInError("The CalDAV server " + server + " answered " + reply.StatusText() + " for " +
                    url);
}

// A PROPFIND's answers, each to be read against answered_from.
std::vector<DavResponse> SignInPropfind(Http& http, const std::string& url, const char* depth,
                                        std::string_view props, std::string* answered_from) {
  HttpReply reply = http.Send(
      {"PROPFIND", url, {kXmlType, std::string("Depth: ") + depth}, Propfind(props), true, {}});
  IsMultistatus(http, reply, url, false);
  if (answered_from) *answered_from = reply.url;
  return ReadMultistatus(reply.body);
}

}  // namespace

void Session::Discover() {
  const Settings& settings = http_->settings();
  const std::string start_props =
      std::string(kCalendarProps) + "<D:current-user-principal/><D:principal-collection-set/>";
  std::string base;
  std::vector<DavResponse> start;
  // RFC 6764: a server named by its address alone answers at its well-known URL.
  const std::string path = PathOf(settings.url);
  if (path.empty() || path == "/") {
    const std::string well_known = Resolve(settings.url, "/.well-known/caldav");
    HttpReply reply = http_->Send(
        {"PROPFIND", well_known, {kXmlType, "Depth: 0"}, Propfind(start_props), true, {}});
    if (IsMultistatus(*http_, reply, well_known, true)) {
      base = reply.url;
      start = ReadMultistatus(reply.body);
    }
  }
  if (start.empty()) start = SignInPropfind(*http_, settings.url, "0", start_props, &base);
  if (start.empty()) throw SignInError("The CalDAV server " + settings.url + " answered nothing");
  const DavResponse& first = start.front();
  for (const std::string& href : first.Hrefs(kDav, "principal-collection-set")) {
    principal_collections_.push_back(WithSlash(Resolve(base, href)));
  }
  const std::vector<std::string> principal = first.Hrefs(kDav, "current-user-principal");
  if (!principal.empty()) principal_ = Resolve(base, principal.front());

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
  for (const std::string& href : about.front().Hrefs(kDav, "principal-collection-set")) {
    const std::string collection = WithSlash(Resolve(base, href));
    if (std::find(principal_collections_.begin(), principal_collections_.end(), collection) ==
        principal_collections_.end()) {
      principal_collections_.push_back(collection);
    }
  }
  if (!calendar_.url.empty()) return;

  const std::vector<std::string> chosen =
      about.front().Hrefs(kCaldav, "schedule-default-calendar-URL");
  if (!chosen.empty()) {
    calendar_ = DescribeCalendar(Resolve(base, chosen.front()));
    return;
  }
  const std::vector<std::string> homes = about.front().Hrefs(kCaldav, "calendar-home-set");
  if (homes.empty()) {
    throw SignInError("The CalDAV server " + settings.url +
                      " names no calendar home (calendar-home-set) for " + principal_);
  }
  const std::string home = WithSlash(Resolve(base, homes.front()));
  std::string listed_from;
  const std::vector<DavResponse> listing =
      SignInPropfind(*http_, home, "1", kCalendarProps, &listed_from);
  if (std::optional<Calendar> found = FirstTakingEvents(listing, listed_from)) {
    calendar_ = std::move(*found);
    return;
  }
  const std::string url = Resolve(home, "calendar/");
  HttpReply made = http_->Send(
      {"MKCALENDAR",
       url,
       {kXmlType},
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>"
       "<D:displayname>Calendar</D:displayname></D:prop></D:set></C:mkcalendar>",
       false,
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
  char* escaped = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
  if (!escaped) throw CaldavError("Cannot look for a proxy: out of memory");
  const std::string segment = std::string(escaped) + "/";
  curl_free(escaped);
  for (const std::string& collection : principal_collections_) {
    const std::string url = Resolve(collection, segment);
    HttpReply reply = http_->Send(
        {"PROPFIND", url, {kXmlType, "Depth: 0"}, Propfind(kPrincipalProps), false, {}});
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
      calendar = DescribeCalendar(Resolve(url, chosen.front()));
    } else if (!homes.empty()) {
      const std::string home = WithSlash(Resolve(url, homes.front()));
      HttpReply listed = http_->Send(
          {"PROPFIND", home, {kXmlType, "Depth: 1"}, Propfind(kCalendarProps), false, {}});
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
    if (data) visit(Resolve(calendar.url, response.href), data->text);
  });
  HttpRequest request{
      "REPORT",
      calendar.url,
      {kXmlType, "Depth: 1"},
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<C:calendar-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop>"
      "<D:getetag/><C:calendar-data/></D:prop><C:filter><C:comp-filter name=\"VCALENDAR\"/>"
      "</C:filter></C:calendar-query>",
      false,
      {}};
  request.sink = [&](std::string_view bytes) {
    if (failure) return;
    try {
      reader.Feed(bytes);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  HttpReply reply = http_->Send(std::move(request));
  if (!reply.transferred) {
    throw CaldavError("Cannot list the calendar " + calendar.url + ": " + reply.error);
  }
  if (reply.status != 207) {
    throw CaldavError("Cannot list the calendar " + calendar.url + ": the server answered " +
                      reply.StatusText());
  }
  if (failure) std::rethrow_exception(failure);
  reader.Finish();
}

}  // namespace halvory::caldav
