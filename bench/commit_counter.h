// Counts the commits that reach the disk through SQLite, whoever makes them, and times the
// syncs: a thin layer over the default file system interface, installed as the new default
// before any database opens.
#pragma once

#include <cstdint>

namespace bench {

struct CommitCounts {
  std::uint64_t commits = 0;    // WAL frames that end a transaction
  std::uint64_t wal_syncs = 0;  // syncs of a WAL file: one per commit at synchronous=FULL,
                                // and those of checkpoints
  double sync_seconds = 0;      // spent in the syncs of every file, the disk's share of a run
};

// Installs the counting layer as SQLite's default; later calls do nothing.
void InstallCommitCounter();
[[nodiscard]] CommitCounts CommitCountsSoFar();

}  // namespace bench
