// Which redirects a request follows: the password and the items go to the origin the user
// connected to (scheme, host and port of the settings' URL), and never over plain http where the
// rules refuse it.
#pragma once

#include <optional>
#include <string>

#include "halvory/caldav/settings.h"

namespace halvory::caldav {

// Why a redirect from `from` to `to` is not followed, as the whole text for the user; nullopt
// when `to` is on the settings' origin, where it is followed.
[[nodiscard]] std::optional<std::string> RedirectRefusal(const Settings& settings,
                                                         const std::string& from,
                                                         const std::string& to);

}  // namespace halvory::caldav
