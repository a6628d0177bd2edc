// What the command has put into one target, kept across runs, so that running it again finishes
// an earlier run without posting a record twice. A target is a calendar of one server, known by
// the server's own identity, however its store or the export was named; records are known by
// their folded line (the same line twice is two records). A record counts as kept once the
// server came to rest after it was posted, or once the server's own count of the run's postings
// (a mark kept with the items) covers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "migrate/error.h"
#include "migrate/record_key.h"

namespace migrate {

// The folder of the journals: $XDG_STATE_HOME/morvane-migrate, with ~/.local/state standing in
// when XDG_STATE_HOME is unset, empty or relative; %LOCALAPPDATA%\morvane-migrate on Windows.
// Empty when there is no home folder to fall back on.
[[nodiscard]] std::filesystem::path JournalFolder();

// Why no journal could be begun in folder: the same words for a run and a dry run, which cannot
// know the name a store not made yet will give it.
[[nodiscard]] std::string NoNewJournalText(const std::filesystem::path& folder,
                                           const std::string& why);

// Where the records go: the server's own identity (or, from a server that tells none, the
// system reached) and the calendar in it (the proxy name, or the signed-in user's own).
struct JournalTarget {
  std::string server;
  std::string calendar;
  // The export as the command was given it: only to find a journal an earlier version of the
  // command kept for it, by its path, which this one must not pass over.
  std::string export_path;
};

// The server's counts of the postings of each run of a journal, by run; nullopt from a server
// that keeps none.
using RunMarks = std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>>;

class Journal {
 public:
  struct Mode {
    bool read_only = false;  // a dry run: nothing is written or moved
    bool lost_accepted =
        false;  // a journal that cannot be trusted is set aside and the run goes on
  };

  // Reads what earlier runs into the target left in folder, settling the postings that no rest
  // settled by marks(name) (name: MarkName()). Unless read_only, a new run is begun in it.
  Journal(const std::filesystem::path& folder, const JournalTarget& target,
          const std::function<RunMarks(const std::string& name)>& marks, Mode mode);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The name of the target's journal (and of the server's marks for it), made of its head.
  [[nodiscard]] static std::string NameOf(const JournalTarget& target);

  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }
  // The name of the server's marks for this journal, and this run's number.
  [[nodiscard]] const std::string& MarkName() const { return mark_name_; }
  [[nodiscard]] std::int64_t Run() const { return run_; }
  // The journal could not be trusted and the run goes on: any posting may be a second copy.
  [[nodiscard]] bool Lost() const { return lost_; }
  // The target's own record does not bear the journal out (a store copied or restored, a
  // group the store lost), or the journal was lost: only reading the target says what it holds.
  [[nodiscard]] bool Disputed() const { return disputed_ || lost_; }
  // No earlier run is known to have posted anything.
  [[nodiscard]] bool Fresh() const { return kept_.Size() == 0 && uncertain_.Size() == 0; }

  // The record was kept by an earlier run: true once for each time it was.
  bool TakeKept(const RecordKey& key) { return kept_.Take(key.Counted()); }
  // The record was posted by an earlier run that ended before anything said whether it was kept:
  // it may be in the target already. True once for each such posting.
  bool TakeUncertain(const RecordKey& key) { return uncertain_.Take(key.Counted()); }

  // The records about to be posted, in their order, announced in one write before the server
  // can keep any of them. Those of an earlier announcement still ahead are dropped.
  void Announce(std::vector<RecordKey> keys);
  // The record is the next one announced.
  [[nodiscard]] bool Announced(const RecordKey& key) const {
    return next_ < announced_.size() && announced_[next_] == key;
  }
  // The announced records not yet posted or dropped, the next first.
  [[nodiscard]] std::span<const RecordKey> Ahead() const {
    return std::span<const RecordKey>(announced_).subspan(next_);
  }
  // The next announced record is about to be posted: the drops before it are written first,
  // so that what is left unwritten at any moment is postings, then drops.
  void Posting();
  // The next announced record was posted.
  void Posted(const RecordKey& key);
  // The next announced record will not be posted by this run (done before, or it failed and the
  // server kept nothing of it).
  void Dropped(const RecordKey& key);
  // The server has come to rest: everything posted so far is kept.
  void Rested();
  // A posting of this run was not kept after all: the next run must read the target, as the
  // server's count no longer says which postings it holds.
  void Unkept();
  // The run ends: records announced and not reached are no longer on their way.
  void Withdraw();

 private:
  // Raises CommandError::Kind::kDamage saying why the journal cannot be trusted
  // (journal_reading.cpp).
  void Read(const RunMarks& marks, Mode mode, const std::string& head);
  // A journal of the command's first version that names this export and calendar
  // (journal_earlier.cpp).
  [[nodiscard]] static std::optional<std::filesystem::path> EarlierJournal(
      const std::filesystem::path& folder, const JournalTarget& target);
  // A journal that cannot be trusted is kept under a new name; the run goes on only when told
  // (journal_aside.cpp).
  void SetAside(const std::string& what, Mode mode);
  void WriteSettled(bool rest);
  // An entry, its checksum after it.
  void Write(const std::string& entry);
  void WriteLine(const std::string& line);

  std::filesystem::path path_;
  std::string mark_name_;
  std::FILE* file_ = nullptr;
  std::int64_t run_ = 1;
  bool lost_ = false;
  bool disputed_ = false;
  KeyCounts kept_;
  KeyCounts uncertain_;
  std::vector<RecordKey> announced_;  // the last announcement; from next_ on still ahead
  std::size_t next_ = 0;
  // What became of each announced record since the last write, in their order, a letter each.
  std::string settled_;
  bool drop_unwritten_ = false;  // settled_ holds a drop: looked up before every posting
  bool unrested_ = false;        // posted since the last rest
  bool unkept_written_ = false;
};

}  // namespace migrate
