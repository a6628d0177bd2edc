// How long a busy server's Retry-After makes a put wait: seconds, an HTTP date, and the bound
// that keeps a server from parking a run.
#include "halvory/caldav/retry_after.h"

#include <gtest/gtest.h>

#include <string>

namespace testing_caldav {
namespace {

// Sun, 09 Sep 2001 01:46:40 GMT.
constexpr std::time_t kNow = 1000000000;

struct RetryAfterCase {
  const char* name;
  const char* value;
  long waited;  // seconds
};

class RetryAfter : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfter, WaitAtNow) {
  EXPECT_EQ(halvory::caldav::RetryAfter(GetParam().value, kNow).count(), GetParam().waited);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RetryAfter,
    ::testing::Values(RetryAfterCase{"NoSeconds", "0", 0}, RetryAfterCase{"Seconds", "5", 5},
                      RetryAfterCase{"AtTheBound", "60", 60},
                      RetryAfterCase{"PastTheBound", "61", 60},
                      RetryAfterCase{"MoreDigitsThanALong", "99999999999999999999", 60},
                      RetryAfterCase{"HttpDate", "Sun, 09 Sep 2001 01:47:10 GMT", 30},
                      RetryAfterCase{"HttpDatePast", "Sun, 09 Sep 2001 01:40:00 GMT", 0},
                      RetryAfterCase{"HttpDatePastTheBound", "Sun, 09 Sep 2001 01:56:40 GMT", 60},
                      RetryAfterCase{"Missing", "", 1}, RetryAfterCase{"Neither", "soon", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_caldav
