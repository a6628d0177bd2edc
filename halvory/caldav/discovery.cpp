// Signing in: the remembered calendar checked with one PROPFIND, else the principal, its
// calendar home and default calendar found (RFC 6764, RFC 4791, RFC 6638), a calendar made
// where the user has none.
#include <algorithm>
#include <memory>

#include "halvory/caldav/dav_xml.h"
#include "halvory/caldav/http.h"
#include "halvory/caldav/propfind.h"
#include "halvory/caldav/session.h"
#include "halvory/caldav/url_parts.h"

namespace halvory::caldav {

// Recall costs one PROPFIND for a remembered calendar, and Discover's full walk runs only when
// Recall declines. Errors that either one throws leave SignIn without a session.
std::unique_ptr<Session> Session::SignIn(const Settings& settings, Notice notice) {
  std::unique_ptr<Session> session(new Session(settings, std::move(notice)));
  if (!session->Recall()) session->Discover();
  return session;
}

bool Session::Recall() {
  const Settings& settings = http_->settings();
  // A remembered calendar is tried only when a principal was remembered with it and it lies on the
  // origin of the settings' URL. Anything else goes to Discover.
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
  CheckSignedIn(*http_, reply);
  // A non-multistatus answer, an unreadable body or a first response that is no calendar falls
  // back to discovery rather than failing the sign-in.
  if (!IsMultistatus(reply)) return false;
  std::vector<DavResponse> answer;
  try {
    answer = ReadMultistatus(reply.body);
  } catch (const CaldavError&) {
    return false;
  }
  if (answer.empty() || !IsCalendar(answer.front())) return false;
  const std::vector<std::string> who = answer.front().Hrefs(kDav, "current-user-principal");
  // The principal the server names now must equal the remembered one. If the URL's user changed,
  // the same calendar URL is looked for again.
  if (who.empty() || ResolveHref(reply.url, who.front()) != settings.principal) return false;
  principal_ = settings.principal;
  calendar_ = CalendarFrom(answer.front(), reply.url);
  LearnCollections(answer.front(), reply.url);
  return true;
}

// WithSlash makes "/principals" and "/principals/" one entry. The find keeps each collection once
// across the calls from Recall and the two in Discover.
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
  const std::string path = UrlPart(settings.url, CURLUPART_PATH);
  if (path.empty() || path == "/") {
    const std::string well_known = ResolveHref(settings.url, "/.well-known/caldav");
    HttpReply reply =
        http_->Send({"PROPFIND", well_known, {kXmlType, "Depth: 0"}, Propfind(start_props), {}});
    CheckSignedIn(*http_, reply);
    if (IsMultistatus(reply)) {
      base = reply.url;
      start = ReadMultistatus(reply.body);
      if (!start.empty() && start.front().status >= 400) start.clear();  // the URL itself next
    }
  }
  // SignInPropfind sets base to the URL that answered, and later hrefs are resolved against it.
  if (start.empty()) start = SignInPropfind(*http_, settings.url, "0", start_props, &base);
  if (start.empty())
    throw CaldavError::SignIn("The CalDAV server " + settings.url + " answered nothing");
  const DavResponse& first = start.front();
  LearnCollections(first, base);
  const std::vector<std::string> principal = first.Hrefs(kDav, "current-user-principal");
  if (!principal.empty()) principal_ = ResolveHref(base, principal.front());

  if (IsCalendar(first)) {
    calendar_ = CalendarFrom(first, base);
  }
  // A start URL that is itself a calendar is enough without a principal. Without either, sign-in
  // fails.
  if (principal_.empty()) {
    if (!calendar_.url.empty()) return;
    throw CaldavError::SignIn("The CalDAV server " + settings.url +
                              " does not say who the user is (current-user-principal)");
  }
  // The principal is asked even when the calendar is already known, so that its
  // principal-collection-set is learned before the return at 103.
  std::vector<DavResponse> about = SignInPropfind(*http_, principal_, "0", kPrincipalProps, &base);
  if (about.empty())
    throw CaldavError::SignIn("The CalDAV server " + settings.url + " answered nothing");
  LearnCollections(about.front(), base);
  if (!calendar_.url.empty()) return;

  // The calendar is chosen in order: the server's default calendar, then the first calendar in the
  // home that takes events, then a new one made in the home.
  const std::vector<std::string> chosen =
      about.front().Hrefs(kCaldav, "schedule-default-calendar-URL");
  if (!chosen.empty()) {
    calendar_ = DescribeCalendar(ResolveHref(base, chosen.front()));
    return;
  }
  const std::vector<std::string> homes = about.front().Hrefs(kCaldav, "calendar-home-set");
  if (homes.empty()) {
    throw CaldavError::SignIn("The CalDAV server " + settings.url +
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
  // Only 201 Created counts as made. A transfer that failed, or any other status, ends the sign-in
  // with the server's status text.
  if (!made.transferred || made.status != 201) {
    throw CaldavError::SignIn("The user has no calendar on " + settings.url +
                              ", and the server did not make one at " + url + ": " +
                              made.StatusText());
  }
  notice_("the user had no calendar on " + settings.url + "; made \"Calendar\" at " + url);
  // The new calendar is read back, so calendar_ holds what the server reports for it.
  calendar_ = DescribeCalendar(url);
}

// This throws when the URL answers nothing or answers with something other than a calendar, so a
// schedule-default-calendar-URL or a made URL is checked before use.
Calendar Session::DescribeCalendar(const std::string& url) {
  std::string base;
  std::vector<DavResponse> responses = SignInPropfind(*http_, url, "0", kCalendarProps, &base);
  if (responses.empty() || !IsCalendar(responses.front())) {
    throw CaldavError(url + " is not a calendar");
  }
  return CalendarFrom(responses.front(), base);
}

}  // namespace halvory::caldav
