/*
 * Checks whether the report's path would land on any file the run reads, makes or changes, and
 * returns a phrase naming that file. ReportPath is built once from the report path and keeps
 * whether it exists, its file facts and a resolved spelling. Names compares each candidate by file
 * identity when both exist and by resolved spelling when neither does. InputAtReport tries the
 * candidates in a fixed order: the plan, each row's export and folded file, the store's files, the
 * journals, and finally the journal folder itself.
 */
#include "migrate/report_inputs.h"

#include <filesystem>
#include <system_error>

#include "conversion/steps.h"
#include "migrate/journal.h"
#include "platform/os_file.h"

namespace migrate {
namespace {

// Builds a spelling that can be compared: the path is made absolute, then its links are resolved
// as far as the path exists, then dots are removed. A step that fails falls back to the result
// before it instead of throwing. For example, "out/../rep.txt" run from /home gives
// "/home/rep.txt".
std::filesystem::path Resolved(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) full = path;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(full, error);
  if (error) resolved = full;
  std::string text = resolved.lexically_normal().string();
#if defined(_WIN32)
  // Windows' names are one file whatever their letters' case.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return text;
}

class ReportPath {
 public:
  // facts_ is declared before exists_, so it is already constructed when PathFacts fills it here;
  // reordering the fields would break this.
  explicit ReportPath(const std::string& report)
      : exists_(platform::os::PathFacts(report, facts_)), resolved_(Resolved(report)) {}

  [[nodiscard]] bool Names(const std::string& path) const {
    platform::os::FileFacts facts;
    const bool exists = platform::os::PathFacts(path, facts);
    // When both files exist they are compared by identity, so a hard link or another spelling of
    // the same file still matches.
    if (exists_ && exists) return facts.SameFile(facts_);
    // A file that is there is never one still to be made at another name.
    return !exists_ && !exists && Resolved(path) == resolved_;
  }
  // True only when the report would sit directly in folder, not deeper. Both sides go through
  // Resolved, so their spellings can be compared.
  [[nodiscard]] bool In(const std::filesystem::path& folder) const {
    return resolved_.parent_path() == Resolved(folder);
  }

 private:
  platform::os::FileFacts facts_;
  bool exists_;
  std::filesystem::path resolved_;
};

}  // namespace

std::optional<std::string> InputAtReport(const Options& options, const Environment& environment,
                                         const std::vector<PlanRow>& rows) {
  const ReportPath report(options.report);
  // With no plan option there is no plan file to compare.
  if (!options.plan.empty() && report.Names(options.plan)) return "the plan " + options.plan;
  for (const PlanRow& row : rows) {
    if (report.Names(row.export_path)) return "the export " + row.export_path;
    // Each row's folded intermediate file is made beside its export and is checked the same way.
    const std::string folded = conversion::FoldedFilePath(row.export_path);
    if (report.Names(folded)) return "the intermediate file " + folded;
  }
  // server_files is optional; when it is unset, the store's files are not checked.
  if (environment.server_files) {
    for (const std::string& file : environment.server_files()) {
      if (report.Names(file)) return "the store's file " + file;
    }
  }
  const std::filesystem::path journals = JournalFolder();
  if (!journals.empty()) {
    std::error_code ignored;
    // A journal folder that cannot be listed gives an empty walk through the error code rather
    // than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(journals, ignored)) {
      if (report.Names(entry.path().string())) return "the journal " + entry.path().string();
    }
    // A journal not begun yet is named after a store identity that may not be made yet.
    if (report.In(journals)) return "in the journal folder " + journals.string();
  }
  // The report collides with none of the files checked here.
  return std::nullopt;
}

}  // namespace migrate
