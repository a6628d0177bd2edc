// How long a busy server (429, 503) asks a put to wait before it goes again: RFC 9110's
// Retry-After, as seconds or as an HTTP date, held to a bound so that no server can park a run.
#pragma once

#include <chrono>
#include <ctime>
#include <string_view>

namespace halvory::caldav {

inline constexpr std::chrono::seconds kLongestWait{60};
inline constexpr std::chrono::seconds kWaitWithoutRetryAfter{1};

// The wait the header's value asks for at `now`: its seconds, or the time until its date (none
// for a date past), at most kLongestWait; kWaitWithoutRetryAfter for an empty value or one
// that is neither.
[[nodiscard]] std::chrono::seconds RetryAfter(std::string_view value, std::time_t now);

}  // namespace halvory::caldav
