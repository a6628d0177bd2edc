// The run's journal: opened for its target, records announced in batches ahead of posting, and
// each announcement settled.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "migrate/export_run.h"
#include "platform/file_error.h"

namespace migrate {
namespace {

// Records announced in the journal in one write: a write per record, between the store's own,
// would cost more than the record's posting.
constexpr std::size_t kBatch = 4096;

std::string FullPath(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path full = std::filesystem::weakly_canonical(path, ignored);
  return full.empty() ? path : full.string();
}

}  // namespace

void ExportRun::OpenJournal(const conversion::RunResult& run) {
  const bool proxied = run.calendar == conversion::RunResult::Calendar::kProxy;
  const std::string user = environment_.user ? environment_.user() : "";
  JournalTarget target{FullPath(export_path_),
                       proxied ? "proxy " + proxy_ : "own calendar of " + user,
                       environment_.system ? environment_.system() : ""};
  journal_ = std::make_unique<Journal>(JournalFolder(), target, options_.dry_run);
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
