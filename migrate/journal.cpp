// The journal's folder, its opening, and what a run writes to it. Reading it is
// journal_reading.cpp's, its entries' text journal_entries.cpp's.
#include "migrate/journal.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "migrate/journal_entries.h"
#include "migrate/journal_hash.h"
#include "migrate/journal_reading.h"

namespace migrate {
namespace {

// An unset variable reads as an empty string, so callers make one test for unset and empty alike.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::filesystem::path JournalFolder() {
#if defined(_WIN32)
  const std::string local = Getenv("LOCALAPPDATA");
  // An empty path tells callers that no folder is known; the constructor turns that into a
  // failure.
  if (local.empty()) return {};
  return std::filesystem::path(local) / "morvane-migrate";
#else
  // XDG_STATE_HOME counts only when it is an absolute path. A relative value such as "state" falls
  // through to $HOME/.local/state.
  const std::string state = Getenv("XDG_STATE_HOME");
  if (!state.empty() && state.front() == '/')
    return std::filesystem::path(state) / "morvane-migrate";
  const std::string home = Getenv("HOME");
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".local" / "state" / "morvane-migrate";
#endif
}

std::string NoNewJournalText(const std::filesystem::path& folder, const std::string& why) {
  return "Cannot make the journal in the folder " + folder.string() + ": " + why;
}

// The head holds the server and calendar but not the export path. The same target therefore always
// gives the same file name, whatever export the run was given.
std::string Journal::NameOf(const JournalTarget& target) {
  const Hashes hashes = Hash(HeadOf(target));
  std::string name;
  AppendHex(name, hashes.fnv1a);
  AppendHex(name, hashes.polynomial);
  return name;
}

Journal::Journal(const std::filesystem::path& folder, const JournalTarget& target,
                 const std::function<RunMarks(const std::string& name)>& marks, Mode mode) {
  if (folder.empty()) throw JournalFailure("There is no folder for the journal: HOME is not set");
  const std::string head = HeadOf(target);
  mark_name_ = NameOf(target);
  path_ = folder / (mark_name_ + ".jsonl");
  // The server's marks are asked for once, and the one answer serves both Read and the restart
  // after damage.
  const RunMarks server_marks = marks ? marks(mark_name_) : std::nullopt;
  std::error_code missing;
  // The earlier version's journals are looked for only while this target has no journal file of
  // its own.
  if (!std::filesystem::exists(path_, missing)) {
    if (const auto earlier = EarlierJournal(folder, target)) {
      if (!mode.lost_accepted) {
        throw JournalFailure(
            "The journal " + earlier->string() +
            ", kept by an earlier version of morvane-migrate, names this export and calendar: "
            "its records may be in the calendar already. Nothing was posted. Run again with "
            "--journal-lost to read the calendar and post every record it lacks, or move " +
            earlier->string() + " away if the calendar holds none of them.");
      }
      // The run goes on, but Lost() tells callers that any posting may already be in the calendar.
      lost_ = true;
    }
  }
  try {
    Read(server_marks, mode, head);
  } catch (const CommandError& damage) {
    // Only damage is recovered here; any other CommandError leaves the constructor.
    if (damage.kind() != CommandError::Kind::kDamage) throw;
    SetAside(damage.what(), mode);
    // Begun afresh, after every run the server counts; nothing is known to be there.
    lost_ = true;
    kept_ = {};
    uncertain_ = {};
    // The run is numbered one past what HighestRun gives for the server's marks.
    run_ = HighestRun(server_marks) + 1;
  }
  // A dry run stops after reading. No folder is made and file_ stays null, so every later
  // WriteLine returns without writing.
  if (mode.read_only) return;

  std::error_code made;
  // A failure to make the folder is kept, not thrown: fopen decides, and made only chooses the
  // wording of the error.
  std::filesystem::create_directories(folder, made);
  std::error_code ignored;
  // The file is fresh when it is missing or empty. Only then is the head written first, which
  // keeps the head on the first line.
  const bool fresh =
      !std::filesystem::exists(path_, ignored) || std::filesystem::file_size(path_, ignored) == 0;
  // Append mode keeps the entries of earlier runs, and each write lands at the end.
  file_ = std::fopen(path_.string().c_str(), "ab");
  if (!file_) {
    const std::string why = std::generic_category().message(errno);
    // A folder that could not be made is the cause, not the missing file it left.
    if (fresh) throw JournalFailure(NoNewJournalText(folder, made ? made.message() : why));
    throw JournalFailure("Cannot write the journal " + path_.string() + ": " + why);
  }
  // Unbuffered: each entry is one write, which a kill either makes or cuts short at its end.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  const std::string run = Summed(RunEntry(run_));
  // The head carries no checksum. It goes out in the same write as the run entry, so it never
  // stands in the file without that entry.
  WriteLine(fresh ? head + "\n" + run : run);
}

Journal::~Journal() {
  if (file_) std::fclose(file_);
}

void Journal::Announce(std::vector<RecordKey> keys) {
  // Records of the previous announcement that were never reached are settled as drops before the
  // list is replaced. With 5 announced and 3 settled, 2 'd' letters are appended.
  settled_.append(announced_.size() - next_, kDropped);
  announced_ = std::move(keys);
  next_ = 0;
  // An empty announcement writes nothing; its drops wait in settled_ until the next write.
  if (announced_.empty()) return;
  // The letters first: they speak of the announcement before.
  if (!settled_.empty()) WriteSettled(false);
  Write(PostEntry(announced_));
}

void Journal::Posting() {
  if (drop_unwritten_) WriteSettled(false);
}

void Journal::Posted(const RecordKey& key) {
  // A key that is not the next one announced is ignored, so settled_ gains exactly one letter per
  // announced record, in order.
  if (!Announced(key)) return;
  ++next_;
  unrested_ = true;
  settled_ += kPosted;
}

void Journal::Dropped(const RecordKey& key) {
  if (!Announced(key)) return;
  ++next_;
  settled_ += kDropped;
  drop_unwritten_ = true;
}

void Journal::Rested() { WriteSettled(true); }

void Journal::Unkept() {
  // Written at most once per run, however often it is called.
  if (unkept_written_) return;
  unkept_written_ = true;
  Write(std::string(kUnkeptEntry));
}

void Journal::Withdraw() {
  settled_.append(announced_.size() - next_, kDropped);
  // next_ moves to the end, so a later Announce appends no second drop for the same records.
  next_ = announced_.size();
  if (!settled_.empty()) WriteSettled(false);
}

void Journal::WriteSettled(bool rest) {
  // A rest is written only if something was posted since the last one. With no letters and no such
  // posting, nothing is written.
  rest = rest && unrested_;
  if (settled_.empty() && !rest) return;
  Write(SettleEntry(settled_, rest));
  settled_.clear();
  drop_unwritten_ = false;
  if (rest) unrested_ = false;
}

void Journal::Write(const std::string& entry) { WriteLine(Summed(entry)); }

void Journal::WriteLine(const std::string& line) {
  if (!file_) return;
  // Straight to the system, line and end in one write: a kill a moment later must not take it.
  const std::string whole = line + '\n';
  // A short write or a failed flush throws with errno's message, so the run does not go on past an
  // entry missing from the journal.
  if (std::fwrite(whole.data(), 1, whole.size(), file_) != whole.size() ||
      std::fflush(file_) != 0) {
    throw JournalFailure("Cannot write the journal " + path_.string() + ": " +
                         std::generic_category().message(errno));
  }
}

}  // namespace migrate
