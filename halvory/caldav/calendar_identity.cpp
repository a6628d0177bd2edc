#include "halvory/caldav/calendar_identity.h"

#include <curl/curl.h>

#include <memory>

namespace halvory::caldav {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

Url Parsed(std::string_view text) {
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(),
                           CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/' && out.ends_with('/')) continue;
    const int high = c == '%' && i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(path[i + 2]) : -1;
    if (low >= 0) {
      const char decoded = static_cast<char>(high * 16 + low);
      if (IsUnreserved(decoded)) {
        out += decoded;
      } else {
        out += '%';
        out += kHex[high];
        out += kHex[low];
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
  const Url url = Parsed(calendar_url);
  return OneSpelling(url ? Part(url.get(), CURLUPART_PATH) : std::string(calendar_url));
}

std::string CalendarIdentity(std::string_view calendar_url) {
  const Url url = Parsed(calendar_url);
  if (!url) return std::string(calendar_url);
  std::string host = Part(url.get(), CURLUPART_HOST);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (host.ends_with('.')) host.pop_back();
  if (host == "127.0.0.1" || host == "[::1]") host = "localhost";
  return Part(url.get(), CURLUPART_SCHEME) + "://" + host + ":" +
         Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) +
         OneSpelling(Part(url.get(), CURLUPART_PATH));
}

}  // namespace halvory::caldav
