/*
 * Windows side of ReplacedFile. Open refuses links, folders and non-disk files at the path, then
 * creates a temporary file beside it with share mode 0, so other openers, and RemoveStale's
 * deletion, fail while it is held. Write and Sync keep the first failure in error_. Commit closes
 * the file and moves it over the final name, deleting it on any failure. Abandon, which Open and
 * the destructor call first, deletes whatever temporary file is still held.
 */
#include <windows.h>

#include "platform/file_error.h"
#include "platform/replaced_file.h"

namespace platform {
namespace {

HANDLE AsHandle(long long handle) { return reinterpret_cast<HANDLE>(handle); }

std::size_t NameStart(const std::string& path) {
  // The colon counts as a separator, so in "C:a.txt" the name starts after the drive; a bare name
  // starts at 0.
  const std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? 0 : separator + 1;
}

std::string TemporaryPrefix(const std::string& path, std::string_view tag) {
  const std::size_t name = NameStart(path);
  // For "C:\out\a.txt" and tag "tmp" the prefix is "C:\out\.a.txt.tmp-"; Open appends the process
  // id and a tick count.
  return path.substr(0, name) + "." + path.substr(name) + "." + std::string(tag) + "-";
}

}  // namespace

void ReplacedFile::RemoveStale(const std::string& path, std::string_view tag) {
  const std::string prefix = TemporaryPrefix(path, tag);
  // FindFirstFileA gives bare names in cFileName, so the prefix's folder part is put back before
  // each deletion.
  const std::string folder = prefix.substr(0, NameStart(prefix));
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // A writer still at work holds its file unshared: the deletion fails for it alone.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      DeleteFileA((folder + found.cFileName).c_str());
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

ReplacedFile::~ReplacedFile() { Abandon(); }

FileError ReplacedFile::Open(const std::string& path, std::string_view tag) {
  Abandon();
  error_ = 0;
  synced_ = false;
  path_ = path;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return FileError(error_ = kErrorSymbolicLink);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileError(error_ = kErrorFolder);
    // Opened with no access rights just to ask GetFileType; a path that cannot be opened is not
    // refused here.
    HANDLE probe =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
      const bool disk = GetFileType(probe) == FILE_TYPE_DISK;
      CloseHandle(probe);
      if (!disk) return FileError(error_ = kErrorNotRegularFile);
    }
  } else if (const DWORD code = GetLastError();
             code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
    return FileError(error_ = static_cast<int>(code));
  }
  const std::string prefix = TemporaryPrefix(path, tag);
  // A name no other run picks: the process and a counter, tried again while it is taken.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Adding the attempt number to the tick count gives a new name after an ERROR_FILE_EXISTS
    // clash; any other error, or 100 clashes, ends the loop.
    temporary_ = prefix + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount64() + attempt);
    HANDLE file = CreateFileA(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<long long>(file);
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  error_ = static_cast<int>(GetLastError());
  temporary_.clear();
  return FileError(error_);
}

void ReplacedFile::Write(std::string_view bytes) {
  if (handle_ == kClosed && error_ == 0) error_ = kErrorFileNotOpen;
  for (std::size_t done = 0; error_ == 0 && done < bytes.size();) {
    const std::size_t left = bytes.size() - done;
    // WriteFile counts in a DWORD, so large buffers go in 1 GiB pieces: 3 GiB left takes three
    // calls.
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!WriteFile(AsHandle(handle_), bytes.data() + done, chunk, &put, nullptr)) {
      error_ = static_cast<int>(GetLastError());
    } else if (put == 0) {
      error_ = ERROR_DISK_FULL;
    }
    done += put;
  }
}

FileError ReplacedFile::Sync() {
  if (handle_ == kClosed) return FileError(error_ != 0 ? error_ : error_ = kErrorFileNotOpen);
  // A failure already kept skips the flush, and synced_ stays true only while no failure is kept.
  if (error_ == 0 && !synced_ && !FlushFileBuffers(AsHandle(handle_)))
    error_ = static_cast<int>(GetLastError());
  synced_ = error_ == 0;
  return FileError(error_);
}

FileError ReplacedFile::Commit() {
  if (handle_ == kClosed) return FileError(error_ != 0 ? error_ : error_ = kErrorFileNotOpen);
  (void)Sync();
  if (!CloseHandle(AsHandle(handle_)) && error_ == 0) error_ = static_cast<int>(GetLastError());
  handle_ = kClosed;
  if (error_ == 0 && !MoveFileExA(temporary_.c_str(), path_.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error_ = static_cast<int>(GetLastError());
  }
  // Any failure, including one kept from an earlier Write, deletes the temporary file, so the
  // final name keeps its old content.
  if (error_ != 0) DeleteFileA(temporary_.c_str());
  temporary_.clear();
  return FileError(error_);
}

void ReplacedFile::Abandon() {
  if (handle_ != kClosed) CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
  temporary_.clear();
}

}  // namespace platform
