// A program (the conversion driver, the migration command, another program's script) run in a
// child process of its own, for the tests that stop it, kill it or run two side by side: its
// standard input and output are pipes to the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_e2e {

class Child {
 public:
  // Starts program with args; the child's standard error is the test's.
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child prints, without its line end; nullopt once it has closed its output
  // (or after a minute, so that a hang fails the test rather than blocking the suite).
  std::optional<std::string> ReadLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      pollfd poller{stdout_, POLLIN, 0};
      if (::poll(&poller, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Reads lines until one starts with prefix; false when the output ended first.
  bool ReadUntil(const std::string& prefix, std::string* line = nullptr) {
    while (std::optional<std::string> next = ReadLine()) {
      if (next->starts_with(prefix)) {
        if (line) *line = *next;
        return true;
      }
    }
    return false;
  }

  // Writes a line to the child's standard input.
  void WriteLine(const std::string& line) {
    const std::string bytes = line + "\n";
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t wrote = ::write(stdin_, bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) throw std::runtime_error("cannot write to the child");
      done += static_cast<std::size_t>(wrote);
    }
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Halts the child where it is, and returns once it is halted.
  void Stop() {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    while (::waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      reaped_ = true;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }

  // Sends signal, without waiting.
  void Signal(int signal) {
    if (!reaped_) ::kill(pid_, signal);
  }

  // kill -9, and waits for the end.
  void Kill() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }

  // The exit status once the child has ended; -1 when a signal ended it.
  int Wait() {
    int status = 0;
    if (!reaped_) {
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exit_status_;
  }

  // True while it runs (or is halted); reaps it when it has ended.
  bool Running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return false;
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int exit_status_ = -1;
};

}  // namespace testing_e2e
