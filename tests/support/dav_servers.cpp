/*
 * Starts real CalDAV servers as child processes for tests, and runs small in-process HTTP servers
 * that either sit in front of one or answer on their own. DavServer picks a free port, writes the
 * chosen server's settings into its temporary folder, and launches it through Spawn. A reader
 * thread collects the server's output under mutex_. The constructor then waits until the server
 * announces itself or accepts connections, trying a new port up to three times. LocalListener owns
 * an accept thread and one thread per connection; FaultProxy and AnsweringServer each hand it a
 * Serve loop that reads requests with ReadRequest and ends each connection with Forget.
 */
#include "tests/support/dav_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace testing_dav {
namespace {

// The bound on every wait in this file: server start, Cyrus's port polling, WaitStalled and
// WaitRequests.
constexpr auto kStartLimit = std::chrono::seconds(60);
// Cyrus's administrator, who alone makes the users' mailboxes (over IMAP).
constexpr const char* kCyrusAdminPassword = "cyrus-admin-secret";

}  // namespace

const char* ServerName(ServerKind kind) {
  switch (kind) {
    case ServerKind::kRadicale:
      return "Radicale";
    case ServerKind::kXandikos:
      return "Xandikos";
    case ServerKind::kCyrus:
      return "Cyrus";
  }
  // Reached only for a value outside the three enumerators, which the switch does not match.
  return "?";
}

// Binds to port 0 so the kernel picks a port, then reads it back with getsockname and closes the
// socket. The port is free only until some other program binds it, which is why the constructor
// retries.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
  }
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

namespace {

// A connected socket for the caller to close, or -1 on any failure; it also serves as the probe of
// whether a port listens.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE to the test process.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Radicale's from_file rights. shared-writer comes before shared-readers, whose user pattern also
// matches alice.
const char* kRights = R"([root]
user: .+
collection:
permissions: R

[principal]
user: .+
collection: {user}
permissions: RW

[calendars]
user: .+
collection: {user}/[^/]+
permissions: rw

[shared-writer]
user: alice
collection: shared(/[^/]+)?
permissions: Rrw

[shared-readers]
user: .+
collection: shared(/[^/]+)?
permissions: Rr
)";

}  // namespace

DavServer::DavServer(ServerKind kind, bool tls) : kind_(kind), tls_(tls) {
  namespace fs = std::filesystem;
  const std::string root = folder_.File("collections");
  std::string tls_settings;
  if (tls) {
    Launch({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
            folder_.File("key.pem"), "-out", ca_file()});
    // Joining the reader is how this knows openssl is done; Stop is not used because it would kill
    // openssl.
    reader_.join();  // until openssl has closed its output, at its end
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Reset so the attempt loop below runs, since it loops while pid_ < 0, and so Stop never
    // signals a reaped pid.
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("no certificate:\n" + output_);
    }
    tls_settings =
        "ssl = True\ncertificate = " + ca_file() + "\nkey = " + folder_.File("key.pem") + "\n";
  }
  // Ends only by return on a successful start or by a throw; a failed attempt's Stop sets pid_
  // back to -1.
  for (int attempt = 0; pid_ < 0; ++attempt) {
    // Each attempt takes a fresh port, which the config and argv below are rebuilt with.
    port_ = FreePort();
    std::vector<std::string> argv;
    if (kind == ServerKind::kRadicale) {
      folder_.Write("users", std::string("alice:") + kAlicePassword + "\nbob:" + kBobPassword +
                                 "\ncarol:" + kCarolPassword + "\ndave:" + kDavePassword + "\n");
      folder_.Write("rights", kRights);
      // Radicale's filesystem storage keeps its collections under collection-root inside
      // filesystem_folder.
      const fs::path collections = fs::path(root) / "collection-root";
      fs::create_directories(collections / "shared" / "calendar");
      fs::create_directories(collections / "carol" / "events");
      // The props file marks the folder as a calendar collection with its display name.
      testing_files::WriteFile(collections / "shared" / "calendar" / ".Radicale.props",
                               R"({"tag": "VCALENDAR", "D:displayname": "Shared"})");
      testing_files::WriteFile(collections / "carol" / "events" / ".Radicale.props",
                               R"({"tag": "VCALENDAR", "D:displayname": "Events", )"
                               R"("C:supported-calendar-component-set": "VEVENT,VTODO"})");
      // tls_settings lands inside [server], right after hosts and before [auth].
      folder_.Write("config",
                    "[server]\nhosts = 127.0.0.1:" + std::to_string(port_) + "\n" + tls_settings +
                        "[auth]\ntype = htpasswd\nhtpasswd_filename = " + folder_.File("users") +
                        "\nhtpasswd_encryption = plain\n[rights]\ntype = from_file\n"
                        "file = " +
                        folder_.File("rights") + "\n[storage]\nfilesystem_folder = " + root +
                        "\n[logging]\nlevel = info\n");
      argv = {"/usr/bin/radicale", "--config", folder_.File("config")};
    } else if (kind == ServerKind::kXandikos) {
      // --defaults lets Xandikos create its initial collections in root.
      argv = {"/usr/bin/xandikos",  "-d", root, "--defaults", "-l", "127.0.0.1", "-p",
              std::to_string(port_)};
    } else {
      // Chosen before PrepareCyrus, which writes both ports into cyrus.conf.
      imap_port_ = FreePort();
      argv = PrepareCyrus();
    }
    // Kept so that Restart launches the same command, with the same port and folder.
    argv_ = argv;
    std::string said;
    if (Start(&said)) {
      // Needs the IMAP port listening, so it runs only after Start succeeds; Restart does not call
      // it again.
      if (kind == ServerKind::kCyrus) MakeCyrusMailboxes();
      return;
    }
    // Kills and reaps the failed server and joins its reader, so the next Launch can assign
    // reader_.
    Stop();
    // Another program may have taken the port between its choice and the server's bind.
    if (attempt == 2 || (said.find("in use") == std::string::npos && kind != ServerKind::kCyrus)) {
      throw std::runtime_error("the CalDAV server did not start:\n" + said);
    }
  }
}

DavServer::~DavServer() { Stop(); }

// Launches the server and waits until it listens; false, with what it said, when it does not.
bool DavServer::Start(std::string* said) {
  Launch(argv_);
  // Launch cleared output_ and ended_, so only this run's output is looked at.
  if (kind_ == ServerKind::kCyrus) return WaitListening(said);
  // The server says when it listens; its output comes through a pipe that a thread drains,
  // so this waits on that, the limit only against a hang.
  std::unique_lock lock(mutex_);
  // Xandikos names its address before it binds it, and says "Running on" once it has.
  const char* ready = kind_ == ServerKind::kRadicale ? "Radicale server ready" : "Running on";
  // With a predicate, wait_for returns the predicate's final value: true once the ready text
  // appears or the pipe has closed.
  const bool told = changed_.wait_for(lock, kStartLimit, [this, ready] {
    return output_.find(ready) != std::string::npos || ended_;
  });
  // ended_ means the output pipe closed, so a server that printed the text and then exited still
  // counts as failed.
  const bool listening = told && !ended_;
  *said = output_;
  // Unlocked before connecting so the reader thread can keep appending output.
  lock.unlock();
  if (listening) {
    // Checks that something accepts on port_, not only that the text was printed.
    const int probe = Connect(port_);
    if (probe >= 0) {
      ::close(probe);
      return true;
    }
  }
  return false;
}

bool DavServer::WaitListening(std::string* said) {
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  std::unique_lock lock(mutex_);
  // Polls both ports about every 20 ms. The lock is dropped while connecting so the reader can
  // record output and set ended_.
  while (!ended_ && std::chrono::steady_clock::now() < limit) {
    lock.unlock();
    const int http = Connect(port_);
    const int imap = Connect(imap_port_);
    if (http >= 0) ::close(http);
    if (imap >= 0) ::close(imap);
    if (http >= 0 && imap >= 0) return true;
    lock.lock();
    // Woken at once when the master ends; else looked at again shortly.
    changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return ended_; });
  }
  *said = output_ + (ended_ ? "(the Cyrus master ended)" : "(Cyrus did not listen in time)");
  return false;
}

namespace {

// Runs a program to its end; its exit status, and what it wrote.
int RunToEnd(const std::vector<std::string>& argv, std::string* said) {
  // Standard error is merged into the pipe, so said holds both streams.
  const Spawned spawned = Spawn(argv, true);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(spawned.output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // EOF comes once every holder of the pipe's write end has closed it, usually when the child
    // exits.
    if (n <= 0) break;
    said->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(spawned.output);
  int status = 0;
  while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports 128; a failed execv shows as 127 from Spawn's child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

// Cyrus as Debian 12 runs it: every service's cmd carries -C (the master does not pass
// its own on), the sockets inside the folder, users from saslpasswd2 in a sasldb of its own.
std::vector<std::string> DavServer::PrepareCyrus() {
  namespace fs = std::filesystem;
  const std::string home = folder_.File("cyrus");
  for (const char* part : {"conf", "spool", "sock"}) fs::create_directories(home + "/" + part);
  // Zero-filled and given one byte less than its size, so the name stays terminated even if
  // gethostname truncates it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string conf = home + "/imapd.conf";
  testing_files::WriteFile(conf, "configdirectory: " + home + "/conf\npartition-default: " + home +
                                     "/spool\nadmins: cyrus\nsasl_pwcheck_method: auxprop\n"
                                     "sasl_auxprop_plugin: sasldb\nsasl_sasldb_path: " +
                                     home + "/sasldb2\nservername: " + host +
                                     "\nhttpmodules: caldav\nallowplaintext: yes\nidlesocket: " +
                                     home + "/sock/idle\nnotifysocket: " + home +
                                     "/sock/notify\nlmtpsocket: " + home + "/sock/lmtp\n");
  const std::string master = home + "/cyrus.conf";
  // prefork=0 starts no service process before a connection comes.
  testing_files::WriteFile(master, "START {\n}\nSERVICES {\n  imap cmd=\"imapd -C " + conf +
                                       "\" listen=\"127.0.0.1:" + std::to_string(imap_port_) +
                                       "\" prefork=0\n  http cmd=\"httpd -C " + conf +
                                       "\" listen=\"127.0.0.1:" + std::to_string(port_) +
                                       "\" prefork=0\n}\nEVENTS {\n}\n");
  // Only these three get Cyrus accounts; bob and carol are Radicale's alone.
  const std::pair<const char*, const char*> users[] = {
      {"cyrus", kCyrusAdminPassword}, {"alice", kAlicePassword}, {"dave", kDavePassword}};
  for (const auto& [user, password] : users) {
    std::string said;
    // The password, database path, realm and user are passed as $1 to $4 with "sh" as $0, so
    // quotes and backslashes in a password reach saslpasswd2 as written. printf '%s' adds no
    // newline, and -p makes saslpasswd2 read the password from that pipe.
    if (RunToEnd({"/bin/sh", "-c",
                  "printf '%s' \"$1\" | /usr/sbin/saslpasswd2 -p -c -f \"$2\" -u \"$3\" \"$4\"",
                  "sh", password, home + "/sasldb2", host, user},
                 &said) != 0) {
      throw std::runtime_error("saslpasswd2 did not make the user " + std::string(user) + ":\n" +
                               said);
    }
  }
  // Run as root, the master takes the cyrus user's rights: the folder must be its own.
  if (::geteuid() == 0) {
    const passwd* cyrus = ::getpwnam("cyrus");
    if (!cyrus) throw std::runtime_error("no cyrus user: is cyrus-imapd installed?");
    ::chmod(folder_.path().c_str(), 0711);
    if (::chown(home.c_str(), cyrus->pw_uid, cyrus->pw_gid) != 0) {
      throw std::runtime_error("cannot give " + home + " to cyrus: " + std::strerror(errno));
    }
    // lchown changes symlinks themselves rather than what they point to.
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      if (::lchown(entry.path().c_str(), cyrus->pw_uid, cyrus->pw_gid) != 0) {
        throw std::runtime_error("cannot give " + entry.path().string() + " to cyrus");
      }
    }
  }
  return {"/usr/sbin/cyrmaster", "-C", conf, "-M", master, "-D", "-p", home + "/master.pid"};
}

void DavServer::MakeCyrusMailboxes() {
  std::string said;
  // The port and admin password go in as sys.argv, not into the script text. A failed CREATE exits
  // nonzero with a message, and an exception prints a traceback; both end up in said.
  const int status =
      RunToEnd({"/usr/bin/python3", "-c",
                "import imaplib, sys\n"
                "m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
                "m.login('cyrus', sys.argv[2])\n"
                "for user in sys.argv[3:]:\n"
                "    kind, data = m.create('user/' + user)\n"
                "    if kind != 'OK': sys.exit('CREATE user/%s: %s' % (user, data))\n"
                "m.logout()\n",
                std::to_string(imap_port_), kCyrusAdminPassword, "alice", "dave"},
               &said);
  if (status != 0) throw std::runtime_error("Cyrus made no mailboxes:\n" + said);
}

// Leaves pid_ at -1 and reader_ joined, which Restart's Launch needs.
void DavServer::Kill() { Stop(); }

void DavServer::Restart() {
  std::string said;
  // There is no retry here: if another program took port_ since the first start, this throws.
  if (!Start(&said)) {
    Stop();
    throw std::runtime_error("the CalDAV server did not start again:\n" + said);
  }
}

std::string DavServer::url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/";
}

std::string DavServer::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

Spawned Spawn(const std::vector<std::string>& argv, bool with_errors) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the exec'd program, except the copies dup2 puts on 1 and 2,
  // which do not carry the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  // Made before the fork: the child may only call what is safe there.
  std::vector<char*> args;
  // execv takes char*; the strings belong to argv, which outlives the call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("no fork");
  // setpgid makes the child a group leader, so that Stop can kill its descendants with -pid.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(pipe_fds[1], 1);
    // _exit(127) follows only if execv returns, that is, when it failed.
    if (with_errors) ::dup2(pipe_fds[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

// Assigning to reader_ requires that the previous reader was joined, which Stop or the
// constructor's join does; otherwise std::terminate is called.
void DavServer::Launch(const std::vector<std::string>& argv) {
  const Spawned spawned = Spawn(argv, true);
  pid_ = spawned.pid;
  ended_ = false;
  output_.clear();
  const int fd = spawned.output;
  // Each chunk is appended, and every waiter woken, under mutex_. EOF or an error sets ended_.
  reader_ = std::thread([this, fd] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        ended_ = true;
        changed_.notify_all();
        break;
      }
      output_.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    ::close(fd);
  });
}

void DavServer::Stop() {
  // The group is killed first for cyrmaster's children. The pid itself is killed too, in case the
  // child had not yet run setpgid when the group was signalled.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  // The reader ends only once the pipe's write end is closed everywhere, hence after the kill and
  // reap.
  if (reader_.joinable()) reader_.join();
}

namespace {

// A socket on a free port of 127.0.0.1, listening.
int Listen(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Port 0 with backlog 64, and the kernel's choice is read back into *port.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(fd, 64) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)) {
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Matching on a lowercased copy makes the name case-insensitive. The leading "\r\n" keeps the
// request line and longer names ending in the same text from matching. An absent header gives an
// empty string.
std::string HeaderValue(const std::string& head, const std::string& lower_name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\n" + lower_name + ":");
  if (at == std::string::npos) return {};
  // Skips "\r\n", the name and the colon, then spaces. For "\r\nContent-Length: 42\r\n" that gives
  // "42", taken from head so the value keeps its case.
  const std::size_t from = head.find_first_not_of(' ', at + 3 + lower_name.size());
  return head.substr(from, head.find("\r\n", from) - from);
}

std::size_t ContentLength(const std::string& head) {
  const std::string length = HeaderValue(head, "content-length");
  // A missing header means no body; a non-numeric value makes stoul throw.
  return length.empty() ? 0 : std::stoul(length);
}

}  // namespace

LocalListener::LocalListener(std::function<void(int client)> serve) : serve_(std::move(serve)) {
  listener_ = Listen(&port_);
  // port_ is set before the accept thread starts.
  acceptor_ = std::thread([this] { Accept(); });
}

LocalListener::~LocalListener() { Stop(); }

void LocalListener::Stop() {
  {
    std::lock_guard lock(mutex_);
    // A second call returns here. stopping_ makes Accept close any client it gets from now on.
    if (stopped_) return;
    stopped_ = stopping_ = true;
    // shutdown rather than close wakes the serving threads blocked in recv or send, while the fd
    // numbers stay theirs until Forget closes them.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before the close so the listener's fd number is not reused while accept4 may still use
  // it.
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Those accepted meanwhile.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // Joined outside the lock, because serving threads take mutex_ in Forget on their way out.
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
}

void LocalListener::Forget(int client) {
  // Erasing and closing under one lock means Stop never shuts down a closed or reused number.
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, client);
  ::close(client);
}

void LocalListener::Accept() {
  for (;;) {
    // SOCK_CLOEXEC keeps client sockets out of spawned servers.
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Checked under the same lock that Stop sets stopping_ under, so no thread starts after Stop
    // has swapped out the threads.
    if (stopping_) {
      ::close(client);
      return;
    }
    open_fds_.push_back(client);
    // Threads pile up in connections_ and are joined only in Stop.
    connections_.emplace_back([this, client] { serve_(client); });
  }
}

bool LocalListener::ReadRequest(int client, std::string& buffer, std::string* head,
                                std::string* request) {
  char chunk[65536];
  std::size_t head_end;
  // buffer persists across calls. If it holds a whole GET followed by the start of a PUT, this
  // call returns the GET and leaves the PUT bytes for the next call.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  *head = buffer.substr(0, head_end + 4);
  // The body is framed by Content-Length alone; without that header the request is just its head.
  const std::size_t size = head_end + 4 + ContentLength(*head);
  while (buffer.size() < size) {
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  *request = buffer.substr(0, size);
  buffer.erase(0, size);
  return true;
}

FaultProxy::FaultProxy(int upstream_port)
    : upstream_port_(upstream_port), listener_([this](int client) { Serve(client); }) {}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard lock(mutex_);
    // Set and notified before listener_.Stop, because Stop joins the serving threads and a stalled
    // PUT would otherwise wait forever.
    stopping_ = true;
  }
  stall_changed_.notify_all();
  listener_.Stop();
}

std::string FaultProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/";
}

void FaultProxy::BusyPuts(int count, std::string retry_after) {
  std::lock_guard lock(mutex_);
  // Each setter replaces the earlier count rather than adding to it.
  busy_ = count;
  retry_after_ = std::move(retry_after);
}

void FaultProxy::FailPuts(int count) {
  std::lock_guard lock(mutex_);
  fails_ = count;
}

void FaultProxy::DropPuts(int count) {
  std::lock_guard lock(mutex_);
  drops_ = count;
}

void FaultProxy::StallPuts(int count) {
  std::lock_guard lock(mutex_);
  stalls_ = count;
  // A fresh stall needs a fresh Release.
  released_ = false;
}

bool FaultProxy::WaitStalled(int count) {
  std::unique_lock lock(mutex_);
  return stall_changed_.wait_for(lock, kStartLimit, [&] { return stalled_ >= count; });
}

void FaultProxy::Release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  stall_changed_.notify_all();
}

void FaultProxy::Serve(int client) {
  std::string buffer;
  char chunk[65536];
  auto forget = [this, client] { listener_.Forget(client); };
  for (;;) {
    std::string head;
    std::string request;
    if (!LocalListener::ReadRequest(client, buffer, &head, &request)) return forget();
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only an uppercase PUT at the very start of the head is treated as a PUT.
    const bool put = head.starts_with("PUT ");
    bool busy = false, drop = false, fail = false;
    std::string retry_after;
    // A stall comes first; afterwards the same PUT still takes at most one of drop, fail or busy,
    // in that order. With DropPuts(1) and FailPuts(1), the first PUT is dropped, the second gets
    // 500, and the third passes.
    if (put) {
      std::unique_lock lock(mutex_);
      if (stalls_ > 0) {
        --stalls_;
        ++stalled_;
        stall_changed_.notify_all();
        // Every stalled PUT goes on together once released_ is set.
        stall_changed_.wait(lock, [this] { return released_ || stopping_; });
        --stalled_;
        if (stopping_) {
          lock.unlock();
          return forget();
        }
      }
      if (drops_ > 0) {
        --drops_;
        drop = true;
      } else if (fails_ > 0) {
        --fails_;
        fail = true;
      } else if (busy_ > 0) {
        --busy_;
        busy = true;
        retry_after = retry_after_;
      }
    }
    if (drop) return forget();
    // A fault answer keeps the connection open for the client's next request.
    if (fail) {
      const std::string words = "Something broke.";
      if (!WriteAll(client,
                    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
                    "Content-Length: " +
                        std::to_string(words.size()) + "\r\n\r\n" + words)) {
        return forget();
      }
      continue;
    }
    if (busy) {
      const std::string words = "The server is busy; come back later.";
      if (!WriteAll(client, "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + retry_after +
                                "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                std::to_string(words.size()) + "\r\n\r\n" + words)) {
        return forget();
      }
      continue;
    }
    // Everything else goes to the server on a connection of its own, which it closes after the
    // answer; the answer goes back whole, and the client's connection stays open.
    const std::size_t connection = lower.find("\r\nconnection:");
    if (connection != std::string::npos) {
      // Offsets found in lower match request, because request begins with head. This removes one
      // whole Connection line, including its "\r\n".
      request.erase(connection + 2, head.find("\r\n", connection + 2) + 2 - (connection + 2));
    }
    // Goes right after the request line. For example, "PUT /x HTTP/1.1\r\nConnection:
    // keep-alive\r\nHost: a\r\n\r\n" becomes "PUT /x HTTP/1.1\r\nConnection: close\r\nHost:
    // a\r\n\r\n".
    request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
    const int upstream = Connect(upstream_port_);
    if (upstream < 0 || !WriteAll(upstream, request)) {
      if (upstream >= 0) ::close(upstream);
      return forget();
    }
    // Counted once the request is written to the server, before its answer comes.
    if (put) ++passed_puts_;
    std::string answer;
    // The answer ends when the server closes, which Connection: close asks it to do.
    for (;;) {
      const ssize_t n = ::recv(upstream, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(upstream);
    if (!WriteAll(client, answer)) return forget();
    // An HTTP/1.0 answer ends its connection: the client will not send on it again.
    if (answer.starts_with("HTTP/1.0")) return forget();
  }
}

AnsweringServer::AnsweringServer(Handler handler)
    : handler_(std::move(handler)), listener_([this](int client) { Serve(client); }) {}

// The shutdown in Stop wakes the threads held in silent or endless answers.
AnsweringServer::~AnsweringServer() { listener_.Stop(); }

std::string AnsweringServer::url() const {
  return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/";
}

std::vector<AnsweringServer::Request> AnsweringServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool AnsweringServer::WaitRequests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kStartLimit, [&] { return requests_.size() >= count; });
}

std::string AnsweringServer::Reply(const std::string& status, const std::string& headers,
                                   const std::string& body) {
  // Each header in headers must end in "\r\n". For example, Reply("302 Found", "Location: /x\r\n")
  // gives "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n".
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void AnsweringServer::Serve(int client) {
  std::string buffer;
  char chunk[65536];
  auto forget = [this, client] { listener_.Forget(client); };
  for (;;) {
    std::string head;
    std::string bytes;
    if (!LocalListener::ReadRequest(client, buffer, &head, &bytes)) return forget();
    Request request;
    // Method and target are split from the request line at its first two spaces.
    const std::size_t space = head.find(' ');
    request.method = head.substr(0, space);
    request.target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    request.authorization = HeaderValue(head, "authorization");
    request.body = bytes.substr(head.size());
    // The handler runs before the request is recorded, so WaitRequests returns only after the
    // handler has run for that request.
    const Answer answer = handler_(request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    changed_.notify_all();
    if (answer.silent) {
      // Held open, unanswered, until the client or the test goes.
      while (::recv(client, chunk, sizeof chunk, 0) > 0) {
      }
      return forget();
    }
    if (!answer.endless) {
      if (!WriteAll(client, answer.bytes)) return forget();
      continue;
    }
    // After answer.bytes come 64 KiB blocks of spaces, sent until a send fails.
    const std::string more(1 << 16, ' ');
    if (!WriteAll(client, answer.bytes)) return forget();
    while (WriteAll(client, more)) {
    }
    return forget();
  }
}

}  // namespace testing_dav
