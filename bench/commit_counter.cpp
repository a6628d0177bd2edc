/*
 * Wraps SQLite's default VFS in a layer that forwards every call to it unchanged, while counting
 * WAL commit frames and WAL syncs and timing every sync. InstallCommitCounter builds the wrapping
 * sqlite3_vfs once, keeps the real VFS in its pAppData and registers the wrapper as the default.
 * Each file SQLite opens through it is a CountingFile whose real file sits in the same allocation
 * right after it. Write and Sync add to three process-wide atomic counters that nothing here
 * resets, and CommitCountsSoFar reads them back.
 */
#include "bench/commit_counter.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>

namespace bench {
namespace {

// A WAL frame starts with a 24-byte header written on its own; bytes 4 to 7 hold, for the
// frame that commits a transaction, the database size in pages, and 0 for every other frame.
constexpr int kWalFrameHeaderBytes = 24;

// Atomic because connections on different threads may write and sync at once; the counts
// accumulate for the life of the process.
std::atomic<std::uint64_t> commits{0};
std::atomic<std::uint64_t> wal_syncs{0};
std::atomic<std::uint64_t> sync_nanoseconds{0};

// base must stay the first member: SQLite hands the methods a sqlite3_file* that is cast back to
// CountingFile*. real points just past this struct, into the room szOsFile reserves for the real
// VFS's file.
struct CountingFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool wal;
};

// pAppData is set to the real default VFS in InstallCommitCounter; the file overload follows the
// pointer Open stored.
sqlite3_vfs* Real(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<CountingFile*>(file)->real; }

// Every method from here on passes the call through to the real file and returns its result
// untouched.
int Close(sqlite3_file* file) { return Real(file)->pMethods->xClose(Real(file)); }
int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return Real(file)->pMethods->xRead(Real(file), data, amount, offset);
}
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  int code = Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
  // Only a successful write of exactly a header's length to a WAL file is read as a frame header.
  // For example, a commit frame leaving a 10-page database carries 00 00 00 0A in bytes 4 to 7,
  // which ORs to nonzero and counts one commit, while another frame's zeros count none.
  if (code == SQLITE_OK && reinterpret_cast<CountingFile*>(file)->wal &&
      amount == kWalFrameHeaderBytes) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if ((bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0) commits.fetch_add(1);
  }
  return code;
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
  // Only WAL files add to wal_syncs, but the timing below covers every file. The elapsed time is
  // added whatever code the real sync returns.
  if (reinterpret_cast<CountingFile*>(file)->wal) wal_syncs.fetch_add(1);
  const auto start = std::chrono::steady_clock::now();
  int code = Real(file)->pMethods->xSync(Real(file), flags);
  sync_nanoseconds.fetch_add(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count()));
  return code;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int Unlock(sqlite3_file* file, int level) {
  return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return Real(file)->pMethods->xShmMap(Real(file), region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int delete_flag) {
  return Real(file)->pMethods->xShmUnmap(Real(file), delete_flag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return Real(file)->pMethods->xFetch(Real(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return Real(file)->pMethods->xUnfetch(Real(file), offset, page);
}

// The WAL needs the shared-memory methods of version 2; version 3 adds memory mapping.
const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* counting = reinterpret_cast<CountingFile*>(file);
  // The real file lives directly after the CountingFile in the block SQLite allocated, which is
  // why szOsFile adds the two sizes.
  counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
  // Fixed for the file's life, so Write and Sync only test a flag.
  counting->wal = (flags & SQLITE_OPEN_WAL) != 0;
  int code = Real(vfs)->xOpen(Real(vfs), name, counting->real, flags, out_flags);
  // SQLite closes a file whose methods are set, even after a failed open, as the real one does.
  counting->base.pMethods = counting->real->pMethods ? &kMethods : nullptr;
  return code;
}
int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return Real(vfs)->xDelete(Real(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Real(vfs)->xAccess(Real(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Real(vfs)->xFullPathname(Real(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Real(vfs)->xDlOpen(Real(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { Real(vfs)->xDlError(Real(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Real(vfs)->xDlSym(Real(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Real(vfs)->xDlClose(Real(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return Real(vfs)->xRandomness(Real(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) { return Real(vfs)->xSleep(Real(vfs), microseconds); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Real(vfs)->xCurrentTime(Real(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Real(vfs)->xGetLastError(Real(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Real(vfs)->xCurrentTimeInt64(Real(vfs), out);
}

}  // namespace

void InstallCommitCounter() {
  static sqlite3_vfs counting;
  // zName is set only by a completed first call, so later calls return before finding the default,
  // which by then would be this wrapper itself.
  if (counting.zName) return;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  // Zeroing first leaves every member not set below null, including xNext and the version-3
  // system-call methods.
  counting = sqlite3_vfs{};
  // Version 2 is the highest whose methods are all filled in here, the last being
  // xCurrentTimeInt64.
  counting.iVersion = 2;
  counting.szOsFile = static_cast<int>(sizeof(CountingFile)) + real->szOsFile;
  counting.mxPathname = real->mxPathname;
  counting.zName = "mhc-bench-commit-counter";
  counting.pAppData = real;
  counting.xOpen = Open;
  counting.xDelete = Delete;
  counting.xAccess = Access;
  counting.xFullPathname = FullPathname;
  counting.xDlOpen = DlOpen;
  counting.xDlError = DlError;
  counting.xDlSym = DlSym;
  counting.xDlClose = DlClose;
  counting.xRandomness = Randomness;
  counting.xSleep = Sleep;
  counting.xCurrentTime = CurrentTime;
  counting.xGetLastError = GetLastError;
  counting.xCurrentTimeInt64 = CurrentTimeInt64;
  // The second argument 1 makes this the default VFS for connections opened afterwards.
  sqlite3_vfs_register(&counting, 1);
}

CommitCounts CommitCountsSoFar() {
  // Each counter is loaded on its own, so a reading taken while another thread commits need not be
  // one consistent snapshot. Nanoseconds become seconds, e.g. 2,500,000,000 gives 2.5.
  return {commits.load(), wal_syncs.load(), static_cast<double>(sync_nanoseconds.load()) * 1e-9};
}

}  // namespace bench
