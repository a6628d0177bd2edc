// What an export file has put into one target, kept across runs, so that running the same
// command again finishes an earlier run without posting a record twice. Records are known by
// their folded line (the same line twice is two records); a record counts as kept only once
// the server came to rest after it was posted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace migrate {

// The folder of the journals: $XDG_STATE_HOME/morvane-migrate, with ~/.local/state standing in
// when XDG_STATE_HOME is unset, empty or relative; %LOCALAPPDATA%\morvane-migrate on Windows.
// Empty when there is no home folder to fall back on.
[[nodiscard]] std::filesystem::path JournalFolder();

// A record's name in the journal: its length and two 64-bit hashes of its bytes.
[[nodiscard]] std::string RecordKey(std::string_view folded_line);

// Where the records of one export went: the export's full path, the target calendar (the proxy
// name, or the signed-in user's own), and the groupware system reached.
struct JournalTarget {
  std::string export_path;
  std::string calendar;
  std::string system;
};

class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Journal {
 public:
  // Reads what earlier runs into the same target left in folder. A dry run reads only
  // (read_only); otherwise the file is opened for appending and a new run is begun in it.
  Journal(const std::filesystem::path& folder, const JournalTarget& target, bool read_only);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

  // The record was kept by an earlier run: true once for each time it was.
  bool TakeKept(const std::string& key);
  // The record was posted by an earlier run that ended before a rest point said it was kept:
  // it may be in the target already. True once for each such posting.
  bool TakeUncertain(const std::string& key);

  // About to post the record; it counts as kept at the next Rested().
  void Posting(const std::string& key);
  // The posting just announced failed: the server kept nothing of it.
  void PostingFailed();
  // The server has come to rest: everything announced so far is kept.
  void Rested();

 private:
  void Write(const std::string& line);

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::map<std::string, std::uint64_t> kept_;
  std::map<std::string, std::uint64_t> uncertain_;
  bool announced_ = false;  // a posting was announced since the last rest
};

}  // namespace migrate
