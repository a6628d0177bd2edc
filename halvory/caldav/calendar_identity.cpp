/*
 * Turns a calendar URL into one spelling that can be compared, so two URLs for the same calendar
 * give the same text. libcurl's URL parser splits the URL, OneSpelling rewrites the path, and
 * CalendarIdentity adds the host and port.
 */
#include "halvory/caldav/calendar_identity.h"

#include "halvory/caldav/text.h"
#include "halvory/caldav/url_parts.h"

namespace halvory::caldav {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string OneSpelling(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    // A slash right after one already written is dropped, so "//a///b" gives "/a/b/".
    if (c == '/' && out.ends_with('/')) continue;
    // An escape needs two characters after the percent sign, so a "%" near the end or before
    // non-hex digits is copied as it is.
    const int high = c == '%' && i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(path[i + 2]) : -1;
    if (low >= 0) {
      const char decoded = static_cast<char>(high * 16 + low);
      if (IsUnreserved(decoded)) {
        out += decoded;
      } else {
        out += '%';
        // A reserved byte such as "%2f" stays escaped, written as "%2F".
        AppendHex(out, static_cast<unsigned char>(decoded), HexCase::kUpper);
      }
      i += 2;
      continue;
    }
    out += c;
  }
  if (!out.starts_with('/')) out.insert(out.begin(), '/');
  if (!out.ends_with('/')) out += '/';
  return out;
}

}  // namespace

std::string CalendarPath(std::string_view calendar_url) {
  const Url url = ParsedUrl(calendar_url, CURLU_NON_SUPPORT_SCHEME);
  return OneSpelling(url ? UrlPart(url.get(), CURLUPART_PATH) : std::string(calendar_url));
}

std::string CalendarIdentity(std::string_view calendar_url) {
  const Url url = ParsedUrl(calendar_url, CURLU_NON_SUPPORT_SCHEME);
  if (!url) return std::string(calendar_url);
  std::string host = AsciiLower(UrlPart(url.get(), CURLUPART_HOST));
  if (host.ends_with('.')) host.pop_back();
  if (host == "127.0.0.1" || host == "[::1]") host = "localhost";
  return UrlPart(url.get(), CURLUPART_SCHEME) + "://" + host + ":" +
         UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) +
         OneSpelling(UrlPart(url.get(), CURLUPART_PATH));
}

}  // namespace halvory::caldav
