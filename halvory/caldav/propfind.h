// What discovery and the proxies ask a server alike: the PROPFIND bodies, the reading of a
// calendar from its answer, and the judging of a sign-in's answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvory/caldav/calendar.h"
#include "halvory/caldav/dav_xml.h"

namespace halvory::caldav {

class Http;
struct HttpReply;

inline constexpr const char* kXmlType = "Content-Type: application/xml; charset=utf-8";
// A calendar's properties, and a principal's.
inline constexpr const char* kCalendarProps =
    "<D:resourcetype/><D:displayname/><D:current-user-privilege-set/>"
    "<C:supported-calendar-component-set/>";
inline constexpr const char* kPrincipalProps =
    "<C:calendar-home-set/><C:schedule-default-calendar-URL/><D:principal-collection-set/>";

// A PROPFIND body asking for these properties.
[[nodiscard]] std::string Propfind(std::string_view props);

[[nodiscard]] std::string WithSlash(std::string url);
[[nodiscard]] bool IsCalendar(const DavResponse& response);
// The calendar a response describes, its href read against base.
[[nodiscard]] Calendar CalendarFrom(const DavResponse& response, const std::string& base);
// The first calendar of a home's listing that takes events, in the server's order.
[[nodiscard]] std::optional<Calendar> FirstTakingEvents(const std::vector<DavResponse>& listing,
                                                        const std::string& base);

// Whether a reply is a multistatus (207).
[[nodiscard]] bool IsMultistatus(const HttpReply& reply);
// Raises the sign-in's failure for a reply that ends it: a server out of reach, a request
// refused, a user the server did not sign in.
void CheckSignedIn(const Http& http, const HttpReply& reply);
// A sign-in PROPFIND's answers, each to be read against answered_from. Any answer but a
// multistatus, or one that says the address holds nothing, is the sign-in's failure.
[[nodiscard]] std::vector<DavResponse> SignInPropfind(Http& http, const std::string& url,
                                                      const char* depth, std::string_view props,
                                                      std::string* answered_from);

}  // namespace halvory::caldav
