// Environment settings, programs run to their end, and raw SQLite access, for the tests of the
// stand-in server and of everything that converts into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace testing_halvory {

// Sets (or with nullopt unsets) one environment variable, and puts it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit by itself
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs a program with this process's environment; killed when it outlives the timeout, so a
// hang fails the test instead of blocking the suite.
[[nodiscard]] ProcessResult RunProcess(const std::vector<std::string>& argv,
                                       std::chrono::seconds timeout = std::chrono::seconds(30));

// A plain SQLite connection to look at a store from outside the server.
class RawDb {
 public:
  explicit RawDb(const std::string& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs a statement with text parameters; raises std::runtime_error with SQLite's reason.
  void Run(const std::string& sql, const std::vector<std::string>& params = {});
  // Runs every statement of a script, as a store's schema is written; raises as Run does.
  void RunScript(const std::string& script);
  // The first column of every row, NULL as nullopt.
  [[nodiscard]] std::vector<std::optional<std::string>> Column(
      const std::string& sql, const std::vector<std::string>& params = {});
  [[nodiscard]] std::string Text(const std::string& sql,
                                 const std::vector<std::string>& params = {});

 private:
  sqlite3* db_ = nullptr;
};

// The committed items of a store, as another process counts them; -1 while there is no store
// or no table to count.
[[nodiscard]] long CommittedItems(const std::string& store_path);

}  // namespace testing_halvory
