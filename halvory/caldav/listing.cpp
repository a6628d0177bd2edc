// Listing a calendar: every object it holds, by one REPORT calendar-query, read as it arrives.
#include <exception>

#include "halvory/caldav/dav_xml.h"
#include "halvory/caldav/http.h"
#include "halvory/caldav/propfind.h"
#include "halvory/caldav/session.h"

namespace halvory::caldav {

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
