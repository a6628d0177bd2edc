// The dry run: everything up to posting, with the groupware system's known refusals checked.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "groupware/automation.h"
#include "migrate/export_run.h"
#include "platform/byte_file.h"
#include "platform/file_error.h"
#include "platform/os_file.h"

namespace migrate {

bool ExportRun::CheckTarget(std::string_view proxy) {
  return environment_.check_target ? environment_.check_target(proxy) : true;
}

// What the groupware system is known to refuse, found before anything is posted; the century
// rule's conversion was checked by the parser already.
void ExportRun::Check(const conversion::fieldtyp& record) const {
  const char kind = record.Kind;
  // An unknown kind makes no item, and the first put then fails for want of one.
  if (kind != 'A' && kind != 'N' && kind != 'T') throw groupware::NotAnObjectError();
  CheckDate(record.Date + " " + record.StartTime);
  if (kind == 'A' || kind == 'T') CheckDate(record.Date + " " + record.EndTime);
}

void ExportRun::CheckDate(const std::string& text) const {
  if (environment_.date_rule && !environment_.date_rule(text)) {
    throw CommandError(CommandError::Kind::kRefusal, "Not a valid date: " + text);
  }
}

// The journal's file, or the folder that would take it, is writable: what the real run's
// opening of it would find, in its words.
void ExportRun::CheckJournalWritable() const {
  std::error_code ignored;
  const std::filesystem::path& file = journal_->Path();
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ignored))) {
    if (const platform::FileError error =
            platform::os::CheckCreatable(file.string(), platform::os::kNoHandle);
        error.Failed()) {
      throw JournalFailure("Cannot write the journal " + file.string() + ": " + error.Text());
    }
    return;
  }
  // Folders the real run would make are checked where the first of them would be made.
  std::filesystem::path folder = file.parent_path();
  while (!std::filesystem::exists(folder, ignored) && folder.has_parent_path() &&
         folder.parent_path() != folder) {
    folder = folder.parent_path();
  }
  if (const platform::FileError error = platform::os::CheckCreatable(
          (folder / file.filename()).string(), platform::os::kNoHandle);
      error.Failed()) {
    throw JournalFailure(NoNewJournalText(file.parent_path(), error.Text()));
  }
}

}  // namespace migrate
