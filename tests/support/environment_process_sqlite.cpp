/*
 * Test helpers that act on the process from outside it. ScopedEnv swaps one environment variable
 * for its lifetime, and the child that RunProcess forks inherits that environment. RunProcess
 * gathers the child's standard output and error until both pipes close or the deadline passes.
 * RawDb wraps one SQLite connection; Run and Text both go through Column, and CommittedItems uses
 * Text to count rows as a separate reader would.
 */
#include "tests/support/environment_process_sqlite.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testing_halvory {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before setenv or unsetenv runs, because POSIX lets those calls
  // invalidate the pointer getenv returned; an unset variable leaves saved_ empty, so the
  // destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the exec'd program; the dup2 copies onto
  // descriptors 1 and 2 do not carry the flag, so only those copies survive exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The argument array is built before fork, so the child only redirects and execs; its pointers
  // borrow from argv's strings, which outlive the call.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    execv(args[0], args.data());
    // Reached only when execv fails, so a program that cannot be started shows up as exit code
    // 127.
    _exit(127);
  }
  // The parent's write ends must be closed, or read would never see end of file after the child
  // exits.
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  // Each pass waits at most the time left, e.g. a 30 s timeout starts with a 30000 ms poll; at
  // zero the child is killed and the loop stops without draining the pipes.
  while (open_pipes > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      // A read of zero (end of file, which also follows POLLHUP) or an error retires that pipe; an
      // fd of -1 is ignored by poll and skipped by the check above.
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // Reaping also collects a child killed on timeout; exit_code stays -1 for a timeout or a death
  // by signal.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

RawDb::RawDb(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // The handle is closed on failure too, because SQLite normally hands one back along with the
    // error, and its message has to be read before closing.
    std::string reason = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + reason);
  }
}

RawDb::~RawDb() { sqlite3_close(db_); }

std::vector<std::optional<std::string>> RawDb::Column(const std::string& sql,
                                                      const std::vector<std::string>& params) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  // SQLite numbers parameters from 1, so params[0] binds to ?1; SQLITE_TRANSIENT makes SQLite copy
  // each text before the call returns.
  for (std::size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].data(),
                      static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
  }
  std::vector<std::optional<std::string>> column;
  int code;
  // Only the first column of each row is kept; its length comes from sqlite3_column_bytes, so text
  // holding zero bytes stays whole.
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    if (sqlite3_column_type(statement, 0) == SQLITE_NULL) {
      column.emplace_back();
    } else {
      column.emplace_back(
          std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))));
    }
  }
  // The statement is finalized before any throw; a step that ends other than SQLITE_DONE then
  // reports the connection's error.
  sqlite3_finalize(statement);
  if (code != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  return column;
}

void RawDb::Run(const std::string& sql, const std::vector<std::string>& params) {
  (void)Column(sql, params);
}

void RawDb::RunScript(const std::string& script) {
  char* message = nullptr;
  if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw std::runtime_error(reason);
  }
}

std::string RawDb::Text(const std::string& sql, const std::vector<std::string>& params) {
  auto column = Column(sql, params);
  // No rows and a NULL first value both give the literal text "(null)".
  if (column.empty() || !column.front()) return "(null)";
  return *column.front();
}

long CommittedItems(const std::string& store_path) {
  // Checked first because RawDb opens with SQLITE_OPEN_CREATE and would otherwise make an empty
  // store; a missing item table or a failing stol lands in the catch and also gives -1.
  if (!std::filesystem::exists(store_path)) return -1;
  try {
    RawDb db(store_path);
    return std::stol(db.Text("SELECT count(*) FROM item"));
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace testing_halvory
