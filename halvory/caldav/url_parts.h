// Addresses as libcurl's URL parser reads them: the one place that holds a CURLU.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace halvory::caldav {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// The text parsed as a URL; nullptr when it is none (or out of memory).
[[nodiscard]] Url ParsedUrl(std::string_view text, unsigned int flags = 0);
// One part of a parsed URL; empty when it has none.
[[nodiscard]] std::string UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0);
// One part of an address; empty when it has none or is no URL.
[[nodiscard]] std::string UrlPart(std::string_view address, CURLUPart part, unsigned int flags = 0);

// "scheme://host:port", lower case, the port always written; empty for what is no URL.
[[nodiscard]] std::string OriginOf(const std::string& url);

}  // namespace halvory::caldav
