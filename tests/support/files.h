// Temporary folders, and whole files written and read back, for the tests and the benchmarks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_files {

// A fresh folder of its own under the system's temporary folder (TMPDIR where it is set),
// removed with everything in it afterwards. No two are ever the same folder, even across
// processes that run at once.
class TempFolder {
 public:
  TempFolder();
  // In base, not the temporary folder: for what another user (a test's second uid, a server
  // that drops its rights) must reach, which a private temporary folder's parents may bar.
  explicit TempFolder(const std::filesystem::path& base);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // The path of a file or folder in it; nothing is made.
  [[nodiscard]] std::string File(std::string_view name) const;
  // Writes the file in it and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// Replaces the file with exactly these bytes; raises std::runtime_error when it cannot.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Every byte of the file; empty when there is none to read.
[[nodiscard]] std::string ReadFile(const std::filesystem::path& path);

}  // namespace testing_files
