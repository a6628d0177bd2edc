// The dry run: everything up to posting, with the groupware system's known refusals checked.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "app/core/texts.h"
#include "groupware/automation.h"
#include "migrate/export_run.h"
#include "platform/byte_file.h"
#include "platform/file_error.h"
#include "platform/os_file.h"

namespace migrate {
namespace {

// A record the groupware system would refuse, found by the dry run's checks.
class CheckFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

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
    throw CheckFailure("Not a valid date: " + text);
  }
}

// The journal's file, or the folder that would take it, is writable: what the real run's
// opening of it would find.
void ExportRun::CheckJournalWritable() const {
  std::error_code ignored;
  const std::filesystem::path& file = journal_->Path();
  std::filesystem::path where = file;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ignored))) {
    // Folders the real run would make are checked where the first of them would be made.
    std::filesystem::path folder = file.parent_path();
    while (!std::filesystem::exists(folder, ignored) && folder.has_parent_path() &&
           folder.parent_path() != folder) {
      folder = folder.parent_path();
    }
    where = folder / file.filename();
  }
  if (const int code = platform::os::CheckCreatable(where.string(), platform::os::kNoHandle);
      code != 0) {
    throw JournalError("Cannot write the journal " + file.string() + ": " +
                       platform::FileErrorText(code));
  }
}

// Everything up to posting, with nothing written and no server reached: the checks the real
// run makes before its first record, the export folded in memory by the folding pass's own
// rule, then the import's loop with checks for posting.
bool ExportRun::RunDry(conversion::ProgramState& state) {
  stages_begun_ = true;
  platform::ClearFileError();
  platform::ByteFile input;
  input.OpenRead(export_path_);
  if (platform::TakeFileError() != 0) {
    Tell("Unable to open file.");
    return false;
  }
  const std::string folded_path = conversion::FoldedFilePath(export_path_);
  const auto failed = [this, &folded_path](const conversion::FileFailure& failure) {
    Tell("Conversion failed: " + conversion::FailureText(failure, folded_path) +
         ". 0 items converted.");
    return false;
  };
  if (const conversion::FileFailure failure = conversion::CheckFoldedFile(input, folded_path)) {
    return failed(failure);
  }
  try {
    OpenJournal();
    CheckJournalWritable();
  } catch (const JournalError& error) {
    Tell(app::core::ErrorBoxText(error.what()));
    return false;
  }
  std::string folded;
  conversion::FoldState fold;
  while (!input.AtEnd()) {
    std::span<const std::uint8_t> block = input.ReadAhead();
    if (block.empty()) break;
    const std::size_t at = folded.size();
    folded.resize(at + block.size());
    folded.resize(at + conversion::FoldBlock(block, fold,
                                             reinterpret_cast<std::uint8_t*>(folded.data() + at)));
    input.Consume(block.size());
  }
  int read_failure = platform::TakeFileError();
  // What was read may be two exports spliced: the change is the cause to report.
  if (input.ChangedSinceOpen()) read_failure = platform::kErrorChanged;
  input.Close();
  (void)platform::TakeFileError();
  if (read_failure != 0) {
    return failed({conversion::FileFailure::Step::kReadExport, read_failure});
  }
  if (progress_.Shown()) folded_ = folded;
  platform::TextReader reader;
  reader.OpenBytes(std::move(folded));
  std::uint64_t count = 0;
  try {
    count = conversion::ImportRecords(state, reader, this);
  } catch (const std::exception& error) {
    report_failed_ = dynamic_cast<const ReportError*>(&error) != nullptr;
    if (!report_failed_) Tell(app::core::ErrorBoxText(error.what()));
    failed_ = true;
  }
  progress_.Finish();
  if (!failed_) {
    PrintLine(InformationStream(options_),
              "Dry run completed. " + std::to_string(count) + " items would be converted.");
  }
  return !failed_ && totals_.failed == 0;
}

}  // namespace migrate
