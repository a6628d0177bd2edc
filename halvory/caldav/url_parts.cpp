/*
 * Wraps libcurl's CURLU parser: ParsedUrl gives an owning handle or nullptr, UrlPart copies one
 * part out as a std::string, and OriginOf joins scheme, host and port into a text two addresses
 * can be compared by.
 */
#include "halvory/caldav/url_parts.h"

#include "halvory/caldav/text.h"

namespace halvory::caldav {
Url ParsedUrl(std::string_view text, unsigned int flags) {
  Url url(curl_url());
  // The view is copied into a std::string because curl_url_set needs a NUL-terminated text; a
  // failed allocation and a rejected text both return nullptr.
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  // Any error, a missing part among them, gives an empty string; libcurl's copy is freed only
  // after it has been copied.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

std::string UrlPart(std::string_view address, CURLUPart part, unsigned int flags) {
  const Url url = ParsedUrl(address);
  return url ? UrlPart(url.get(), part, flags) : std::string();
}

std::string OriginOf(const std::string& url) {
  const Url parsed = ParsedUrl(url);
  if (!parsed) return {};
  const std::string scheme = AsciiLower(UrlPart(parsed.get(), CURLUPART_SCHEME));
  const std::string host = AsciiLower(UrlPart(parsed.get(), CURLUPART_HOST));
  const std::string port = UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty()) return {};
  return scheme + "://" + host + ":" + port;
}

}  // namespace halvory::caldav
