#include "halvory/caldav/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace halvory::caldav {
namespace {

CURLM* Multi(void* multi) { return static_cast<CURLM*>(multi); }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// A connection that broke under a request: the request may go again on a new one.
bool IsDropped(CURLcode code) {
  return code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
         code == CURLE_PARTIAL_FILE || code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM;
}

// libcurl's effective URL carries the user and the password it read from the netrc: neither
// may reach a message, so both go.
std::string WithoutUser(const char* address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  char* text = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return {};
  }
  std::string plain(text);
  curl_free(text);
  return plain;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

std::string HttpReply::StatusText() const {
  if (!transferred) return error;
  std::string text = std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  const std::string type = Header("Content-Type");
  if (type.starts_with("text/plain")) {
    std::string_view rest = body;
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n' || rest.front() == ' ')) {
      rest.remove_prefix(1);
    }
    const std::string first = Trimmed(rest.substr(0, rest.find_first_of("\r\n")));
    if (!first.empty()) text += ": " + first.substr(0, 200);
  }
  return text;
}

struct Http::Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;
  std::string url;  // the request's, with the user name
  HttpReply reply;
  std::function<void(HttpReply)> done;
  char error[CURL_ERROR_SIZE] = {};
  bool finished = false;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  static std::size_t OnBody(char* data, std::size_t, std::size_t size, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->request.sink) {
      try {
        transfer->request.sink(std::string_view(data, size));
      } catch (...) {
        return CURL_WRITEFUNC_ERROR;
      }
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
      transfer->reply.reason =
          words == std::string_view::npos ? std::string() : Trimmed(line.substr(words + 1));
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      transfer->reply.headers.emplace_back(Trimmed(line.substr(0, colon)),
                                           Trimmed(line.substr(colon + 1)));
    }
    return size;
  }
};

Http::Http(const Settings& settings) : settings_(settings) {
  CheckUrl(settings_);
  has_netrc_ = !settings_.user.empty() && CheckNetrc(settings_.netrc_path);
  const bool plain = settings_.url.starts_with("http:");
  // A redirect may never leave https for plain http.
  protocols_ = plain ? "http,https" : "https";
  GlobalInit();
  multi_ = curl_multi_init();
  share_ = curl_share_init();
  if (!multi_ || !share_) throw CaldavError("Cannot start HTTP: out of memory");
  curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_multi_setopt(Multi(multi_), CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
  curl_multi_setopt(Multi(multi_), CURLMOPT_MAX_HOST_CONNECTIONS, long(settings_.connections));
  curl_multi_setopt(Multi(multi_), CURLMOPT_MAXCONNECTS, long(settings_.connections));
}

Http::~Http() {
  for (auto& transfer : transfers_) curl_multi_remove_handle(Multi(multi_), transfer->easy);
  transfers_.clear();
  if (multi_) curl_multi_cleanup(Multi(multi_));
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

void Http::Configure(Transfer& t) {
  CURL* easy = t.easy;
  const HttpRequest& request = t.request;
  // libcurl (7.88) looks the password up in the netrc for a user named in the URL, not for
  // CURLOPT_USERNAME's: the user goes into each request's URL (the password never does).
  t.url = request.url;
  if (has_netrc_) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    char* text = nullptr;
    if (url && curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url.get(), CURLUPART_USER, settings_.user.c_str(), CURLU_URLENCODE) ==
            CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) == CURLUE_OK) {
      t.url = text;
      curl_free(text);
    }
  }
  curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols_.c_str());
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols_.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
  // Only TLS may offer HTTP/2: over plain http a request waiting for the first connection to
  // say whether it multiplexes would wait on that connection's answer, and a server slow with
  // it would hold every other request back.
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, protocols_ == "https" ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stops answering fails the request instead of hanging the run.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 120L);
  if (has_netrc_) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_NETRC, long(CURL_NETRC_REQUIRED));
    curl_easy_setopt(easy, CURLOPT_NETRC_FILE, settings_.netrc_path.c_str());
  } else if (!settings_.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, settings_.user.c_str());
  }
  if (request.follow_redirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    // The method and its body go along, as RFC 6764's redirects want for PROPFIND.
    curl_easy_setopt(easy, CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
  }
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
  }
  // No "Expect: 100-continue" round trip before a body.
  t.headers = curl_slist_append(t.headers, "Expect:");
  for (const std::string& header : request.headers) {
    t.headers = curl_slist_append(t.headers, header.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
}

void Http::Start(HttpRequest request, std::function<void(HttpReply)> done) {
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

void Http::Run(std::chrono::milliseconds timeout) {
  int still = 0;
  curl_multi_perform(Multi(multi_), &still);
  int left = 0;
  std::vector<std::unique_ptr<Transfer>> finished;
  while (CURLMsg* message = curl_multi_info_read(Multi(multi_), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
    const CURLcode code = message->data.result;
    HttpReply& reply = t->reply;
    reply.transferred = code == CURLE_OK;
    reply.dropped = IsDropped(code);
    if (!reply.transferred) {
      reply.error = t->error[0] ? Trimmed(t->error) : curl_easy_strerror(code);
    }
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &reply.status);
    char* url = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
    reply.url = url ? WithoutUser(url) : t->request.url;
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
    curl_multi_poll(Multi(multi_), nullptr, 0, static_cast<int>(timeout.count()), nullptr);
  }
}

HttpReply Http::Send(HttpRequest request) {
  std::optional<HttpReply> answer;
  Start(std::move(request), [&answer](HttpReply reply) { answer = std::move(reply); });
  while (!answer) Run(std::chrono::milliseconds(1000));
  return std::move(*answer);
}

}  // namespace halvory::caldav
