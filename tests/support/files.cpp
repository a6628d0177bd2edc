/*
 * Makes a private folder with a random name, hands out paths inside it and removes the whole tree
 * when the TempFolder is destroyed. WriteFile and ReadFile move whole files in and out as raw
 * bytes, and TempFolder::Write combines File with WriteFile.
 */
#include "tests/support/files.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace testing_files {

namespace fs = std::filesystem;

TempFolder::TempFolder() : TempFolder(fs::temp_directory_path()) {}

TempFolder::TempFolder(const fs::path& base) {
  std::random_device random;
  // A name that exists already is another folder's: create_directory only reports a new one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // Eight hex digits from random_device give names such as mhc-0000002a; after 100 names that
    // are already taken, the constructor gives up.
    std::snprintf(name, sizeof name, "mhc-%08x", static_cast<unsigned>(random()));
    const fs::path candidate = base / name;
    if (fs::create_directory(candidate)) {
      // Replacing the bits leaves the folder open to its owner only.
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempFolder::File(std::string_view name) const {
  // With std::filesystem's operator/, an absolute name replaces the folder instead of joining it.
  return (fs::path(path_) / fs::path(std::string(name))).string();
}

std::string TempFolder::Write(std::string_view name, std::string_view bytes) const {
  std::string file = File(name);
  WriteFile(file, bytes);
  return file;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failure while flushing also raises.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves the stream failed, so the iterator range and the result
  // are empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testing_files
