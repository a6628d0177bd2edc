#include "halvory/caldav/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "halvory/caldav/dav_xml.h"
#include "halvory/caldav/redirect_rule.h"
#include "halvory/caldav/text.h"

namespace halvory::caldav {
namespace {

CURLM* Multi(void* multi) { return static_cast<CURLM*>(multi); }

// A connection that broke under a request: the request may go again on a new one.
bool IsDropped(CURLcode code) {
  return code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
         code == CURLE_PARTIAL_FILE || code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM;
}

// libcurl's effective URL carries the user and the password it read from the netrc: neither
// may reach a message, so both go.
std::string WithoutUser(const char* address) {
  const Url url = ParsedUrl(address);
  if (!url || curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
    return {};
  }
  return UrlPart(url.get(), CURLUPART_URL);
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a timed-out transfer used up the whole request-timeout (not the connection's 30
// seconds, nor the 120 without a byte).
bool RanOutOfTime(CURL* easy, const Settings& settings) {
  curl_off_t micros = 0;
  return curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK &&
         micros + 500000 >= curl_off_t(settings.request_timeout_seconds) * 1000000;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameInAnyCase(key, name)) return value;
  }
  return {};
}

std::string HttpReply::StatusText() const {
  if (!transferred) return error;
  std::string text = std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  const std::string type = Header("Content-Type");
  if (type.find("xml") != std::string::npos) {
    // A precondition the server names (RFC 4791's valid-calendar-data and the like).
    if (const std::string why = DavErrorText(body); !why.empty()) text += ": " + why.substr(0, 200);
  } else if (type.starts_with("text/plain")) {
    std::string_view rest = body;
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n' || rest.front() == ' ')) {
      rest.remove_prefix(1);
    }
    const std::string first = WithoutBlanks(rest.substr(0, rest.find_first_of("\r\n")));
    if (!first.empty()) text += ": " + first.substr(0, 200);
  }
  return text;
}

struct Http::Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;
  std::string target;  // where it goes now, after redirects, without the user name
  std::string url;     // the same with the user name, for libcurl's netrc
  HttpReply reply;
  std::function<void(HttpReply)> done;
  char error[CURL_ERROR_SIZE] = {};
  long answering = 0;  // the status of the answer being received
  int redirects = 0;
  std::string refusal;  // set by a callback that stopped the transfer

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  static std::size_t OnBody(char* data, std::size_t, std::size_t size, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // A redirect's own body is no part of the answer.
    if (IsRedirect(transfer->answering)) return size;
    if (transfer->request.sink) {
      try {
        transfer->request.sink(std::string_view(data, size));
      } catch (...) {
        return CURL_WRITEFUNC_ERROR;
      }
    } else if (transfer->reply.body.size() + size > kLargestAnswer) {
      transfer->refusal = "more than " + std::to_string(kLargestAnswer >> 20) + " MiB";
      return CURL_WRITEFUNC_ERROR;
    } else {
      transfer->reply.body.append(data, size);
    }
    return size;
  }

  static std::size_t OnHeader(char* data, std::size_t, std::size_t size, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size);
    if (line.starts_with("HTTP/")) {
      // A new answer (after a redirect or a 100): only the last one's headers count.
      transfer->reply.headers.clear();
      const std::size_t code = line.find(' ');
      const std::size_t words = code == std::string_view::npos ? code : line.find(' ', code + 1);
      transfer->answering = code == std::string_view::npos
                                ? 0
                                : std::atol(std::string(line.substr(code + 1, 3)).c_str());
      transfer->reply.reason =
          words == std::string_view::npos ? std::string() : WithoutBlanks(line.substr(words + 1));
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      transfer->reply.headers.emplace_back(WithoutBlanks(line.substr(0, colon)),
                                           WithoutBlanks(line.substr(colon + 1)));
    }
    return size;
  }
};

Http::Http(const Settings& settings) : settings_(settings) {
  CheckUrl(settings_);
  origin_ = OriginOf(settings_.url);
  has_netrc_ = !settings_.user.empty() && CheckNetrc(settings_.netrc_path);
  // The scheme as libcurl names protocols; redirects are ours to follow, within the origin.
  protocols_ = origin_.substr(0, origin_.find(':'));
  GlobalInit();
  multi_ = curl_multi_init();
  share_ = curl_share_init();
  if (!multi_ || !share_) throw CaldavError("Cannot start HTTP: out of memory");
  auto* share = static_cast<CURLSH*>(share_);
  CURLM* multi = Multi(multi_);
  if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
      curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX)) != CURLM_OK ||
      curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(settings_.connections)) !=
          CURLM_OK ||
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(settings_.connections)) != CURLM_OK) {
    throw CaldavError("Cannot start HTTP: libcurl refused the connection settings");
  }
}

Http::~Http() {
  for (auto& transfer : transfers_) curl_multi_remove_handle(Multi(multi_), transfer->easy);
  transfers_.clear();
  if (multi_) curl_multi_cleanup(Multi(multi_));
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

namespace {

// Every option of a transfer is set or the request is not made: one refused (out of memory, or
// a libcurl built without it) would send something else than was meant.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <typename Value>
  void Set(CURLoption option, Value value) {
    const CURLcode code = curl_easy_setopt(easy_, option, value);
    if (code != CURLE_OK && failed_ == CURLE_OK) failed_ = code;
  }
  void Check() const {
    if (failed_ != CURLE_OK) {
      throw CaldavError(std::string("Cannot start HTTP: ") + curl_easy_strerror(failed_));
    }
  }

 private:
  CURL* easy_;
  CURLcode failed_ = CURLE_OK;
};

}  // namespace

// The target of the transfer, with the user name in it when credentials go along.
void Http::Aim(Transfer& t, const std::string& target) {
  t.target = target;
  // libcurl (7.88) looks the password up in the netrc for a user named in the URL, not for
  // CURLOPT_USERNAME's: the user goes into each request's URL (the password never does).
  t.url = target;
  if (has_netrc_) {
    const Url url = ParsedUrl(target);
    const bool named = url && curl_url_set(url.get(), CURLUPART_USER, settings_.user.c_str(),
                                           CURLU_URLENCODE) == CURLUE_OK;
    t.url = named ? UrlPart(url.get(), CURLUPART_URL) : std::string();
    if (t.url.empty()) throw CaldavError("Not a server address: " + target);
  }
  Options options(t.easy);
  options.Set(CURLOPT_URL, t.url.c_str());
  options.Check();
}

void Http::Configure(Transfer& t) {
  const HttpRequest& request = t.request;
  Options options(t.easy);
  options.Set(CURLOPT_PRIVATE, &t);
  options.Set(CURLOPT_ERRORBUFFER, t.error);
  options.Set(CURLOPT_SHARE, share_);
  options.Set(CURLOPT_PROTOCOLS_STR, protocols_.c_str());
  options.Set(CURLOPT_FOLLOWLOCATION, 0L);
  options.Set(CURLOPT_NOSIGNAL, 1L);
  options.Set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
  // Only TLS may offer HTTP/2: over plain http a request waiting for the first connection to
  // say whether it multiplexes would wait on that connection's answer, and a server slow with
  // it would hold every other request back.
  options.Set(CURLOPT_PIPEWAIT, protocols_ == "https" ? 1L : 0L);
  options.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) options.Set(CURLOPT_CAINFO, settings_.ca_file.c_str());
  options.Set(CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stops answering, or never stops, fails the request instead of the run
  // hanging or growing.
  options.Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  options.Set(CURLOPT_LOW_SPEED_TIME, 120L);
  options.Set(CURLOPT_TIMEOUT, long(settings_.request_timeout_seconds));
  if (has_netrc_) {
    options.Set(CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    options.Set(CURLOPT_NETRC, long(CURL_NETRC_REQUIRED));
    options.Set(CURLOPT_NETRC_FILE, settings_.netrc_path.c_str());
  } else if (!settings_.user.empty()) {
    options.Set(CURLOPT_USERNAME, settings_.user.c_str());
  }
  if (request.method == "GET") {
    options.Set(CURLOPT_HTTPGET, 1L);
  } else {
    options.Set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    options.Set(CURLOPT_POSTFIELDS, request.body.data());
    options.Set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
  }
  auto add_header = [&t](const char* header) {
    curl_slist* more = curl_slist_append(t.headers, header);
    if (!more) throw CaldavError("Cannot start HTTP: out of memory");
    t.headers = more;
  };
  // No "Expect: 100-continue" round trip before a body.
  add_header("Expect:");
  for (const std::string& header : request.headers) add_header(header.c_str());
  options.Set(CURLOPT_HTTPHEADER, t.headers);
  options.Set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  options.Set(CURLOPT_WRITEDATA, &t);
  options.Set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  options.Set(CURLOPT_HEADERDATA, &t);
  options.Check();
  Aim(t, request.url);
}

void Http::Start(HttpRequest request, std::function<void(HttpReply)> done) {
  if (OriginOf(request.url) != origin_) {
    throw CaldavError("The CalDAV server " + settings_.url + " named " + request.url +
                      ", on another server: nothing is sent there, so the password goes to " +
                      origin_ + " alone; to use that server, connect to it (halvory connect " +
                      request.url + ")");
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->easy = curl_easy_init();
  if (!transfer->easy) throw CaldavError("Cannot start HTTP: out of memory");
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  Configure(*transfer);
  if (curl_multi_add_handle(Multi(multi_), transfer->easy) != CURLM_OK) {
    throw CaldavError("Cannot start HTTP: out of memory");
  }
  transfers_.push_back(std::move(transfer));
}

std::size_t Http::running() const { return transfers_.size(); }

bool Http::Redirected(Transfer& t) {
  if (!IsRedirect(t.reply.status)) return false;
  if (t.reply.status == 303 && t.request.method != "GET") return false;
  char* location = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
    return false;  // no Location: the answer is the 3xx itself
  }
  const std::string to = WithoutUser(location);
  const std::string from = t.target;
  if (std::optional<std::string> why = RedirectRefusal(settings_, from, to)) {
    t.reply.refused = true;
    t.reply.error = std::move(*why);
    return false;
  }
  if (++t.redirects > kMostRedirects) {
    t.reply.refused = true;
    t.reply.error = "The CalDAV server " + settings_.url + " redirected " + from + " more than " +
                    std::to_string(kMostRedirects) + " times";
    return false;
  }
  // The same request again, at the new address: for PROPFIND as RFC 6764's redirects want,
  // and for a PUT, whose If-None-Match still guards it.
  if (curl_multi_remove_handle(Multi(multi_), t.easy) != CURLM_OK) {
    throw CaldavError("HTTP to " + settings_.url + " failed: libcurl lost a request");
  }
  Aim(t, to);
  t.reply = HttpReply();
  t.answering = 0;
  t.error[0] = '\0';
  if (curl_multi_add_handle(Multi(multi_), t.easy) != CURLM_OK) {
    throw CaldavError("Cannot start HTTP: out of memory");
  }
  return true;
}

void Http::Finish(Transfer& t, int result) {
  const auto code = static_cast<CURLcode>(result);
  HttpReply& reply = t.reply;
  reply.transferred = code == CURLE_OK;
  reply.dropped = IsDropped(code);
  if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK) {
    reply.status = 0;
  }
  reply.url = t.target;
  if (!t.refusal.empty()) {
    reply.transferred = false;
    reply.refused = true;
    reply.error = "The CalDAV server " + settings_.url + " sent " + t.refusal + " in answer to " +
                  t.request.method + " " + t.target + ", more than an answer may hold";
  } else if (code == CURLE_OPERATION_TIMEDOUT && RanOutOfTime(t.easy, settings_)) {
    reply.error = "no whole answer within the request-timeout of " +
                  std::to_string(settings_.request_timeout_seconds) + " seconds (" +
                  WithoutBlanks(t.error) + ")";
  } else if (!reply.transferred) {
    reply.error = t.error[0] ? WithoutBlanks(t.error) : curl_easy_strerror(code);
  }
}

void Http::Run(std::chrono::milliseconds timeout) {
  int still = 0;
  if (const CURLMcode code = curl_multi_perform(Multi(multi_), &still); code != CURLM_OK) {
    throw CaldavError("HTTP to " + settings_.url + " failed: " + curl_multi_strerror(code));
  }
  int left = 0;
  std::vector<std::unique_ptr<Transfer>> finished;
  while (CURLMsg* message = curl_multi_info_read(Multi(multi_), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    if (curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t) != CURLE_OK || !t) {
      throw CaldavError("HTTP to " + settings_.url + " failed: libcurl lost a request");
    }
    Finish(*t, message->data.result);
    if (t->reply.transferred && Redirected(*t)) continue;
    if (t->reply.refused) t->reply.transferred = false;
    curl_multi_remove_handle(Multi(multi_), t->easy);
    auto at = std::find_if(transfers_.begin(), transfers_.end(),
                           [t](const std::unique_ptr<Transfer>& each) { return each.get() == t; });
    finished.push_back(std::move(*at));
    transfers_.erase(at);
  }
  if (!finished.empty()) {
    for (auto& t : finished) t->done(std::move(t->reply));
    return;
  }
  if (!transfers_.empty()) {
    const CURLMcode code =
        curl_multi_poll(Multi(multi_), nullptr, 0, static_cast<int>(timeout.count()), nullptr);
    if (code != CURLM_OK) {
      throw CaldavError("HTTP to " + settings_.url + " failed: " + curl_multi_strerror(code));
    }
  }
}

HttpReply Http::Send(HttpRequest request) {
  std::optional<HttpReply> answer;
  Start(std::move(request), [&answer](HttpReply reply) { answer = std::move(reply); });
  while (!answer) Run(std::chrono::milliseconds(1000));
  return std::move(*answer);
}

}  // namespace halvory::caldav
