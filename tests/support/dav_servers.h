// Real CalDAV servers for the tests: Debian's Radicale, Xandikos and Cyrus IMAP's CalDAV, each
// started on a free local port with a temporary folder of its own, and a small TCP proxy that
// puts faults in front of one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

namespace testing_dav {

// Cyrus takes writes in parallel; it signs in alice and dave with their passwords below, each
// with the calendar Cyrus makes for a new user.
enum class ServerKind { kRadicale, kXandikos, kCyrus };
// "Radicale", "Xandikos", "Cyrus": a test row's name.
[[nodiscard]] const char* ServerName(ServerKind kind);

// A program started in a process group of its own, its standard output (and standard error,
// when told) into a pipe: its pid, and the pipe's reading end for the caller to read and close.
struct Spawned {
  int pid = -1;
  int output = -1;
};
[[nodiscard]] Spawned Spawn(const std::vector<std::string>& argv, bool with_errors);

// A local port that nothing listened on a moment ago.
[[nodiscard]] int FreePort();

// Radicale's users (plain htpasswd) and what its rights file lets them do: each user reads and
// writes their own calendars; the resource "shared" has a calendar that alice may write and
// bob may only read; carol's one calendar takes events and to-dos only.
inline constexpr const char* kAlicePassword = "alice-secret";
inline constexpr const char* kBobPassword = "bob-secret";
inline constexpr const char* kCarolPassword = "carol-secret";
// A password that a netrc must quote.
inline constexpr const char* kDavePassword = "open \"sesame\" \\now";

class DavServer {
 public:
  // Started, and answering, when the constructor returns; std::runtime_error (with the
  // server's own output) when it never answers. With tls (Radicale only), the server answers
  // https:// with a self-signed certificate for 127.0.0.1 made for it, which is its ca_file().
  explicit DavServer(ServerKind kind, bool tls = false);
  ~DavServer();
  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;

  [[nodiscard]] ServerKind kind() const { return kind_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url() const;  // http://127.0.0.1:PORT/ (https:// with tls)
  [[nodiscard]] std::string ca_file() const { return folder_.File("certificate.pem"); }
  [[nodiscard]] const testing_files::TempFolder& folder() const { return folder_; }
  // What the server wrote so far.
  [[nodiscard]] std::string output() const;
  // kill -9, and started again on the same port and folder.
  void Kill();
  void Restart();

 private:
  bool Start(std::string* said);
  // Cyrus says nothing when it listens (it logs to syslog alone): ready when both ports take a
  // connection, or false once it ended.
  bool WaitListening(std::string* said);
  // Cyrus's folder, settings, users and their mailboxes; the master's argv.
  std::vector<std::string> PrepareCyrus();
  void MakeCyrusMailboxes();
  void Launch(const std::vector<std::string>& argv);
  void Stop();

  ServerKind kind_;
  bool tls_;
  // In /tmp: Cyrus drops to its own user, which must reach its folder.
  testing_files::TempFolder folder_{std::filesystem::path("/tmp")};
  int port_ = 0;
  int imap_port_ = 0;  // Cyrus's, for its administrator to make the users' mailboxes
  std::vector<std::string> argv_;
  int pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::string output_;
};

// A socket listening on a free port of 127.0.0.1, each connection it accepts served on a thread
// of its own until the client goes or Stop: what FaultProxy and AnsweringServer share.
class LocalListener {
 public:
  // serve(client) reads and answers on the connection; it ends with Forget(client).
  explicit LocalListener(std::function<void(int client)> serve);
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // Closes the connection, no longer to be shut down by Stop.
  void Forget(int client);
  // No more connections; the open ones are shut down and their threads joined. Once only.
  void Stop();

  // One request of the connection: its head (through the blank line) and as many body bytes as
  // its Content-Length says, taken from buffer (what was read past the last request) and the
  // connection; false when the client went first.
  static bool ReadRequest(int client, std::string& buffer, std::string* head, std::string* request);

 private:
  void Accept();

  std::function<void(int)> serve_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  bool stopping_ = false;
  bool stopped_ = false;
};

// Between the client and a server: passes requests and answers through, except that the next
// PUTs it is told about get a fault instead of reaching the server.
class FaultProxy {
 public:
  explicit FaultProxy(int upstream_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  [[nodiscard]] std::string url() const;
  // The next `count` PUTs are answered "503 Service Unavailable" with this Retry-After.
  void BusyPuts(int count, std::string retry_after);
  // The next `count` PUTs are answered "500 Internal Server Error".
  void FailPuts(int count);
  // The next `count` PUTs: the connection is closed once the request is read, no answer.
  void DropPuts(int count);
  // A server that stalls: the next `count` PUTs wait, neither passed on nor answered, until
  // Release. WaitStalled returns once `count` of them wait (false only against a hang).
  void StallPuts(int count);
  [[nodiscard]] bool WaitStalled(int count);
  void Release();
  // The PUTs that reached the server.
  [[nodiscard]] int passed_puts() const { return passed_puts_; }

 private:
  void Serve(int client);

  int upstream_port_;
  std::mutex mutex_;
  int busy_ = 0;
  std::string retry_after_;
  int drops_ = 0;
  int fails_ = 0;
  int stalls_ = 0;
  int stalled_ = 0;  // waiting now
  bool released_ = false;
  std::condition_variable stall_changed_;
  std::atomic<int> passed_puts_{0};
  bool stopping_ = false;  // under mutex_: a stalled put stops waiting
  // Last: its threads serve this object, so they are joined before the rest goes.
  LocalListener listener_;
};

// A small HTTP server on a free local port that answers each request as the test says and
// keeps what it was sent: for redirects, and for answers a real server may give but the ones
// the tests start do not.
class AnsweringServer {
 public:
  struct Request {
    std::string method;
    std::string target;         // the path and query as sent
    std::string authorization;  // the header's value, empty when none came
    std::string body;
  };
  // An answer: its whole bytes, or with endless its head and then `bytes` sent again and
  // again until the client goes; with silent, nothing at all, the connection held open.
  struct Answer {
    std::string bytes;
    bool endless = false;
    bool silent = false;
  };
  using Handler = std::function<Answer(const Request&)>;

  explicit AnsweringServer(Handler handler);
  ~AnsweringServer();
  AnsweringServer(const AnsweringServer&) = delete;
  AnsweringServer& operator=(const AnsweringServer&) = delete;

  [[nodiscard]] int port() const { return listener_.port(); }
  [[nodiscard]] std::string url() const;  // http://127.0.0.1:PORT/
  [[nodiscard]] std::vector<Request> requests() const;
  // Returns once `count` requests have come (false only against a hang).
  [[nodiscard]] bool WaitRequests(std::size_t count) const;

  // "HTTP/1.1 STATUS" with these headers and the body, its Content-Length added.
  [[nodiscard]] static std::string Reply(const std::string& status, const std::string& headers,
                                         const std::string& body = "");

 private:
  void Serve(int client);

  Handler handler_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> requests_;
  LocalListener listener_;  // last, as FaultProxy's
};

}  // namespace testing_dav
