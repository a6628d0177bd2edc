#include <windows.h>

#include <string>

#include "platform/os_file.h"
#include "platform/system_message.h"

namespace platform::os {
namespace {

HANDLE AsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

FileError Failed(DWORD code) { return FileError(static_cast<int>(code)); }
FileError FailedClosing(HANDLE file, DWORD code) {
  CloseHandle(file);
  return Failed(code);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

void FromInformation(const BY_HANDLE_FILE_INFORMATION& info, FileFacts& facts) {
  facts.volume = info.dwVolumeSerialNumber;
  facts.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts.modified =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
}

// A file system that has no locks at all, as against a lock someone else holds.
bool CannotLock(DWORD code) {
  return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION;
}

}  // namespace

FileError Facts(Handle handle, FileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(AsHandle(handle), &info)) return Failed(GetLastError());
  FromInformation(info, facts);
  return {};
}

bool PathFacts(const std::string& path, FileFacts& facts) {
  // No access asked for, so any file opens; backup semantics open a folder too.
  HANDLE file = CreateFileA(path.c_str(), 0, kShareReadWrite | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != FALSE;
  CloseHandle(file);
  if (known) FromInformation(info, facts);
  return known;
}

FileError OpenWritten(const std::string& path, const FileFacts& written, Handle& handle) {
  handle = kNoHandle;
  // The link itself, never what it points to, is what opens here.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return FailedClosing(file, GetLastError());
  FileFacts facts;
  FromInformation(info, facts);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      GetFileType(file) != FILE_TYPE_DISK || !facts.SameFile(written)) {
    return FailedClosing(file, kErrorReplaced);
  }
  handle = reinterpret_cast<Handle>(file);
  return {};
}

FileError OpenForReading(const std::string& path, Handle& handle, Sharing sharing) {
  handle = kNoHandle;
  // Read access only, so a read-only export opens; a folder does not open without backup
  // semantics, which is what we want.
  const DWORD share = sharing == Sharing::kReadWrite ? kShareReadWrite : FILE_SHARE_READ;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  // A pipe or a character device answers as it pleases, or never.
  if (GetFileType(file) != FILE_TYPE_DISK) return FailedClosing(file, kErrorNotRegularFile);
  handle = reinterpret_cast<Handle>(file);
  return {};
}

FileError CreateForWriting(const std::string& path, Handle source, Handle& handle, Handle& hold) {
  handle = kNoHandle;
  hold = kNoHandle;
  // Open whatever stands at the path itself, a symbolic link or other reparse point included,
  // look at it through the handle (no window between the look and the open), and only then
  // empty it: the data is never written through a link or a second name.
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The import of another run has it open, sharing it with readers only.
    return Failed(code == ERROR_SHARING_VIOLATION ? kErrorInUse : code);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return FailedClosing(file, GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FailedClosing(file, kErrorSymbolicLink);
  }
  if (GetFileType(file) != FILE_TYPE_DISK) return FailedClosing(file, kErrorNotRegularFile);
  BY_HANDLE_FILE_INFORMATION source_info;
  if (source != kNoHandle && GetFileInformationByHandle(AsHandle(source), &source_info) &&
      SameFile(info, source_info)) {
    return FailedClosing(file, kErrorSameFile);
  }
  if (info.nNumberOfLinks > 1) return FailedClosing(file, kErrorOtherNames);

  // The hold: a second handle, reading only so that the import may open the file sharing it
  // with readers alone, with an exclusive lock on a byte no file reaches, so that no data is
  // ever locked against reading.
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, kShareReadWrite, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return FailedClosing(file, GetLastError());
  BY_HANDLE_FILE_INFORMATION held_info;
  if (!GetFileInformationByHandle(held, &held_info) || !SameFile(info, held_info)) {
    CloseHandle(held);
    return FailedClosing(file, kErrorInUse);  // replaced under us
  }
  OVERLAPPED far_byte = {};
  far_byte.Offset = 0xFFFFFFFE;
  far_byte.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
    const DWORD code = GetLastError();
    CloseHandle(held);
    if (!CannotLock(code)) {
      return FailedClosing(file, code == ERROR_LOCK_VIOLATION ? kErrorInUse : code);
    }
    held = INVALID_HANDLE_VALUE;
  }
  if (!SetEndOfFile(file)) {
    const DWORD code = GetLastError();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    return FailedClosing(file, code);
  }
  if (held != INVALID_HANDLE_VALUE) hold = reinterpret_cast<Handle>(held);
  handle = reinterpret_cast<Handle>(file);
  return {};
}

FileError CheckCreatable(const std::string& path, Handle source) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};  // a new file: only creating it tells
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileError(kErrorSymbolicLink);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Failed(ERROR_ACCESS_DENIED);
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return Failed(code == ERROR_SHARING_VIOLATION ? kErrorInUse : code);
  }
  int code = 0;
  BY_HANDLE_FILE_INFORMATION info;
  BY_HANDLE_FILE_INFORMATION source_info;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    code = kErrorNotRegularFile;
  } else if (!GetFileInformationByHandle(file, &info)) {
    code = static_cast<int>(GetLastError());
  } else if (source != kNoHandle && GetFileInformationByHandle(AsHandle(source), &source_info) &&
             SameFile(info, source_info)) {
    code = kErrorSameFile;
  } else if (info.nNumberOfLinks > 1) {
    code = kErrorOtherNames;
  }
  CloseHandle(file);
  return FileError(code);
}

FileError Read(Handle handle, void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  const DWORD wanted = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD read = 0;
  if (!ReadFile(AsHandle(handle), buffer, wanted, &read, nullptr)) {
    const DWORD code = GetLastError();
    return code == ERROR_HANDLE_EOF ? FileError() : Failed(code);
  }
  got = read;
  return {};
}

FileError WriteAll(Handle handle, const void* buffer, std::size_t size) {
  const char* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(AsHandle(handle), bytes, chunk, &put, nullptr)) return Failed(GetLastError());
    bytes += put;
    size -= put;
  }
  return {};
}

FileError Size(Handle handle, std::uint64_t& size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(AsHandle(handle), &value)) return Failed(GetLastError());
  size = static_cast<std::uint64_t>(value.QuadPart);
  return {};
}

FileError Close(Handle handle) {
  if (!CloseHandle(AsHandle(handle))) return Failed(GetLastError());
  return {};
}

std::string ProgramFilePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A full buffer may mean a cut name: try again with more room.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string ErrorText(int code) {
  std::string result = SystemMessage(static_cast<unsigned long>(code));
  // The system's texts end in a full stop and a line end; the caller adds its own stop.
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  if (result.empty()) result = "System error " + std::to_string(code);
  return result;
}

bool IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

}  // namespace platform::os
