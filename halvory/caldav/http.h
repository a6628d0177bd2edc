// HTTP to one CalDAV server over libcurl's multi interface: a few keep-alive connections
// (HTTP/2 multiplexed where the server offers it), TLS checked against the system's store or
// the settings' CA file, the password read by libcurl from the credentials file alone and sent
// to the origin (scheme, host and port) of the settings' URL alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvory/caldav/settings.h"
#include "halvory/caldav/url_parts.h"

namespace halvory::caldav {

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // Receives the body as it arrives instead of HttpReply::body.
  std::function<void(std::string_view)> sink;
};

struct HttpReply {
  bool transferred = false;  // false: no answer (error says why)
  bool dropped = false;      // the connection broke before a whole answer
  // Not sent on, or its answer not taken (a redirect to another server or to plain http, an
  // answer past the size held in memory): error is the whole text for the user.
  bool refused = false;
  std::string error;  // why there was no answer
  long status = 0;
  std::string reason;  // the status line's words
  std::string body;
  std::string url;  // where the answer came from, after redirects
  std::vector<std::pair<std::string, std::string>> headers;

  [[nodiscard]] std::string Header(std::string_view name) const;
  // "404 Not Found", then the first line of a text body when there is one.
  [[nodiscard]] std::string StatusText() const;
};

// Every answer but a streamed one is held in memory up to this size; past it the request fails.
inline constexpr std::size_t kLargestAnswer = std::size_t{16} << 20;
// Redirects followed for one request.
inline constexpr int kMostRedirects = 5;

class Http {
 public:
  // Raises a CaldavError for a URL the settings do not allow and for a credentials file that
  // is refused.
  explicit Http(const Settings& settings);
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  [[nodiscard]] const Settings& settings() const { return settings_; }

  // Starts the request; done is called from Run or Send once it has its answer. libcurl holds
  // it back while every connection is busy. A redirect within the origin is followed for every
  // method, the method and body kept (303 only for GET); one elsewhere is refused. A request
  // to another origin is a CaldavError: no credentials ever go there.
  void Start(HttpRequest request, std::function<void(HttpReply)> done);
  // Moves every transfer on, waiting at most timeout for one of them; calls the done of each
  // that finished.
  void Run(std::chrono::milliseconds timeout);
  [[nodiscard]] std::size_t running() const;
  // One request to its answer (the others move on meanwhile).
  HttpReply Send(HttpRequest request);

 private:
  struct Transfer;
  void Configure(Transfer& transfer);
  void Aim(Transfer& transfer, const std::string& url);
  // Whether the finished transfer was sent on to its redirect's target (added again).
  bool Redirected(Transfer& transfer);
  void Finish(Transfer& transfer, int code);

  Settings settings_;
  std::string origin_;
  bool has_netrc_ = false;
  std::string protocols_;
  void* multi_ = nullptr;  // CURLM
  void* share_ = nullptr;  // CURLSH: DNS and TLS sessions, across the connections
  std::vector<std::unique_ptr<Transfer>> transfers_;
};

}  // namespace halvory::caldav
