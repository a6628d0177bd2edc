// WebDAV multistatus answers (RFC 4918), read as they arrive with libxml2's namespace-aware
// push parser: each <response> is handed on whole as soon as it ends, then forgotten, so a
// listing of any length takes the memory of one item.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvory::caldav {

inline constexpr std::string_view kDav = "DAV:";
inline constexpr std::string_view kCaldav = "urn:ietf:params:xml:ns:caldav";

struct XmlNode {
  std::string ns;  // the namespace's name, not its prefix
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<XmlNode> children;

  [[nodiscard]] const XmlNode* Child(std::string_view ns, std::string_view name) const;
  [[nodiscard]] std::string Attribute(std::string_view name) const;
};

// One <response>: its href and, for a PROPFIND or REPORT, the properties answered with 200.
// Movable, not copyable: found points into the elements node holds.
struct DavResponse {
  DavResponse() = default;
  DavResponse(DavResponse&&) = default;
  DavResponse& operator=(DavResponse&&) = default;
  DavResponse(const DavResponse&) = delete;
  DavResponse& operator=(const DavResponse&) = delete;

  std::string href;                   // as written, blanks around it taken off
  int status = 0;                     // the response's own <status>, when it has one (a whole 404)
  std::vector<const XmlNode*> found;  // into node
  XmlNode node;

  [[nodiscard]] const XmlNode* Prop(std::string_view ns, std::string_view name) const;
  // The texts of the property's <href> children, blanks around them taken off.
  [[nodiscard]] std::vector<std::string> Hrefs(std::string_view ns, std::string_view name) const;
};

// The status code of a status line ("HTTP/1.1 200 OK", "HTTP/1.1 200"); 0 when it holds none.
[[nodiscard]] int StatusCode(std::string_view line);

class MultistatusReader {
 public:
  // A <response> whose bytes pass largest is an error: a listing streams, one item does not.
  explicit MultistatusReader(std::function<void(DavResponse&)> on_response,
                             std::size_t largest = std::size_t{16} << 20);
  ~MultistatusReader();
  MultistatusReader(const MultistatusReader&) = delete;
  MultistatusReader& operator=(const MultistatusReader&) = delete;

  void Feed(std::string_view bytes);
  // Raises a CaldavError when the document was not a whole multistatus.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every response of a whole document.
[[nodiscard]] std::vector<DavResponse> ReadMultistatus(std::string_view document);

// An href (a path, as servers usually give, a relative reference or an absolute URL; blanks
// around it taken off) read against the URL of the request it answered. A CaldavError when it
// is no address.
[[nodiscard]] std::string ResolveHref(const std::string& base, std::string_view href);

// What a WebDAV error body (RFC 4918's <error>) says: its precondition's name, then its
// responsedescription ("valid-calendar-data: DTEND must occur after DTSTART"); empty when the
// body is no such thing.
[[nodiscard]] std::string DavErrorText(std::string_view body);

// Text escaped for an XML element or attribute value.
[[nodiscard]] std::string XmlEscaped(std::string_view text);

}  // namespace halvory::caldav
