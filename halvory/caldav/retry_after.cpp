#include "halvory/caldav/retry_after.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace halvory::caldav {

std::chrono::seconds RetryAfter(std::string_view value, std::time_t now) {
  std::chrono::seconds wait = kWaitWithoutRetryAfter;
  if (!value.empty() &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More digits than the bound needs are the bound: stol would overflow on them.
    wait = std::chrono::seconds(value.size() > 6 ? 999999 : std::stol(std::string(value)));
  } else if (!value.empty()) {
    const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when >= 0) wait = std::chrono::seconds(std::max<std::time_t>(0, when - now));
  }
  return std::min(wait, kLongestWait);
}

}  // namespace halvory::caldav
