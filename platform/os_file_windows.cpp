#include <windows.h>

#include <string>

#include "platform/file_error.h"
#include "platform/os_file.h"

namespace platform::os {
namespace {

HANDLE AsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle Failed(DWORD code) {
  RecordFileError(static_cast<int>(code));
  return kNoHandle;
}

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

Handle OpenForReading(const std::string& path) {
  // Read access only, so a read-only export opens; a folder does not open without backup
  // semantics, which is what we want.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareReadWrite, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  return reinterpret_cast<Handle>(file);
}

Handle CreateForWriting(const std::string& path) {
  // Open whatever stands at the path itself, a symbolic link or other reparse point included,
  // look at it through the handle (no window between the look and the open), and only then
  // empty it: the data is never written through a link.
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return Failed(code);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    // What the system gives for a link it will not resolve.
    return Failed(ERROR_CANT_RESOLVE_FILENAME);
  }
  if (!SetEndOfFile(file)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return Failed(code);
  }
  return reinterpret_cast<Handle>(file);
}

std::int64_t Read(Handle handle, void* buffer, std::size_t size) {
  const DWORD wanted = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle), buffer, wanted, &got, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    RecordFileError(static_cast<int>(code));
    return -1;
  }
  return got;
}

bool WriteAll(Handle handle, const void* buffer, std::size_t size) {
  const char* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(AsHandle(handle), bytes, chunk, &put, nullptr)) {
      RecordFileError(static_cast<int>(GetLastError()));
      return false;
    }
    bytes += put;
    size -= put;
  }
  return true;
}

bool Size(Handle handle, std::uint64_t& size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(AsHandle(handle), &value)) {
    RecordFileError(static_cast<int>(GetLastError()));
    return false;
  }
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool Close(Handle handle) {
  if (!CloseHandle(AsHandle(handle))) {
    RecordFileError(static_cast<int>(GetLastError()));
    return false;
  }
  return true;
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
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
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
