/*
 * Decides whether a redirect is followed and, when it is not, words the refusal for the user. A
 * target on the settings' origin is followed. Any other target is refused with the first reason
 * that matches: a scheme other than http or https, a drop from https to http, plain http to a host
 * that is not allowed, or else simply another server.
 */
#include "halvory/caldav/redirect_rule.h"

#include "halvory/caldav/text.h"
#include "halvory/caldav/url_parts.h"

namespace halvory::caldav {
std::optional<std::string> RedirectRefusal(const Settings& settings, const std::string& from,
                                           const std::string& to) {
  if (OriginOf(to) == OriginOf(settings.url)) return std::nullopt;
  const std::string scheme = AsciiLower(UrlPart(to, CURLUPART_SCHEME));
  const std::string host = UrlPart(to, CURLUPART_HOST);
  const std::string start =
      "The CalDAV server " + settings.url + " redirected " + from + " to " + to;
  if (scheme != "http" && scheme != "https") {
    return start + ", which is not an http:// or https:// address";
  }
  // This check comes before the allowed-host rule, so even a loopback host is refused once the
  // connection started on https.
  if (scheme == "http" && AsciiLower(UrlPart(settings.url, CURLUPART_SCHEME)) == "https") {
    return start +
           ": a redirect from https:// to plain http:// is refused; ask the server's "
           "administrator for its https:// address";
  }
  if (scheme == "http" && !PlainHttpAllowed(host, settings)) {
    return start + ": refusing plain http:// to " + host +
           " (the password and the items would go unencrypted): use https://, or allow that "
           "host with halvory connect --plain-http-host " +
           host;
  }
  // The suggested command repeats --user only when a user is set, so it can be pasted as it
  // stands.
  return start + ", another server: not followed, so the password goes to " +
         OriginOf(settings.url) + " alone; to use that server, connect to it (halvory connect " +
         to + (settings.user.empty() ? std::string() : " --user " + settings.user) + ")";
}

}  // namespace halvory::caldav
