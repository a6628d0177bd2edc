// What an export file has put into one target, kept across runs, so that running the same
// command again finishes an earlier run without posting a record twice. Records are known by
// their folded line (the same line twice is two records); a record counts as kept only once
// the server came to rest after it was posted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
  // The record was announced by an earlier run that ended before a rest point said what became
  // of it: it may be in the target already. True once for each such announcement.
  bool TakeUncertain(const std::string& key);

  // The records about to be posted, in their order, announced in one write before the server
  // can keep any of them. Those of an earlier announcement still ahead are dropped.
  void Announce(std::vector<std::string> keys);
  // The record is the next one announced.
  [[nodiscard]] bool Announced(const std::string& key) const {
    return next_ < announced_.size() && announced_[next_] == key;
  }
  // The next announced record was posted; it counts as kept at the next Rested().
  void Posted(const std::string& key);
  // The next announced record will not be posted by this run (done before, or it failed and the
  // server kept nothing of it). Said with the next Rested() or Withdraw().
  void Dropped(const std::string& key);
  // The server has come to rest: everything posted so far is kept.
  void Rested();
  // The run ends: records announced and not posted are no longer on their way.
  void Withdraw();

 private:
  void Write(const std::string& line);

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::map<std::string, std::uint64_t> kept_;
  std::map<std::string, std::uint64_t> uncertain_;
  std::vector<std::string> announced_;  // the last announcement; from next_ on still ahead
  std::size_t next_ = 0;
  // What became of each announced record since the last rest, in their order, a letter each.
  std::string settled_;
};

}  // namespace migrate
