// The run's journal: opened for its target, records announced in batches ahead of posting, and
// each announcement settled.
#include <memory>
#include <string>
#include <vector>

#include "groupware/automation.h"
#include "migrate/export_run.h"
#include "platform/file_error.h"

namespace migrate {
namespace {

// Records announced in the journal in one write: a write per record, between the store's own,
// would cost more than the record's posting.
constexpr std::size_t kBatch = 4096;

}  // namespace

void ExportRun::OpenJournal(const conversion::RunResult& run) {
  const bool proxied = run.calendar == conversion::RunResult::Calendar::kProxy;
  const std::string user = environment_.user ? environment_.user() : "";
  // The server as it knows itself, whatever path or name reached it; the dry run reaches none,
  // and asks the system for what the session would say.
  std::string server;
  if (!options_.dry_run && state_) server = groupware::ServerIdentity(state_->Session);
  if (server.empty() && environment_.identity) server = environment_.identity();
  if (server.empty() && environment_.system) server = environment_.system();
  const JournalTarget target{server, proxied ? "proxy " + proxy_ : "own calendar of " + user,
                             export_path_};
  const auto marks = [this](const std::string& name) -> RunMarks {
    if (options_.dry_run || !state_)
      return environment_.marks ? environment_.marks(name) : std::nullopt;
    return groupware::ServerMarks(state_->Session, name);
  };
  journal_ = std::make_unique<Journal>(
      JournalFolder(), target, marks,
      Journal::Mode{options_.dry_run, options_.journal_lost || options_.again});
}

void ExportRun::Settle(bool posted) {
  if (settled_ || !journal_ || options_.dry_run) return;
  settled_ = true;
  if (posted) {
    journal_->Posted(key_);
  } else {
    journal_->Dropped(key_);
  }
}

// The next records of the folded file, this one first, announced before any is posted.
void ExportRun::Announce() {
  if (!ahead_open_) {
    ahead_open_ = true;
    ahead_.Open(conversion::FoldedFilePath(export_path_));
  }
  std::vector<std::string> keys;
  std::string line;
  while (ahead_readable_ && keys.size() < kBatch && !ahead_.AtEnd() && ahead_.ReadLine(line)) {
    if (line.size() < conversion::kShortestRecord) continue;
    keys.push_back(RecordKey(line));
  }
  if (ahead_.Failed()) {
    // The look-ahead's own failure: the import's reader meets its own, if any.
    ahead_readable_ = false;
    (void)platform::TakeFileError();
  }
  if (keys.empty() || keys.front() != key_) {
    // The look-ahead lost its way: from here on each record is announced alone.
    ahead_readable_ = false;
    keys.assign(1, key_);
  }
  journal_->Announce(std::move(keys));
}

}  // namespace migrate
