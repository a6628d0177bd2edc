// The dry run: everything up to posting, with the groupware system's known refusals checked.
#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/core/texts.h"
#include "groupware/automation.h"
#include "migrate/export_run.h"
#include "platform/byte_file.h"
#include "platform/file_error.h"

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

// Everything up to posting, with nothing written and no server reached: the export folded in
// memory by the folding pass's own rule, then the import's loop with checks for posting.
bool ExportRun::RunDry(conversion::ProgramState& state) {
  stages_begun_ = true;
  platform::ClearFileError();
  platform::ByteFile input;
  input.OpenRead(export_path_);
  if (platform::TakeFileError() != 0) {
    PrintError("Unable to open file.");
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
  input.Close();
  if (const int failure = platform::TakeFileError(); failure != 0) {
    PrintError("Conversion failed: " + platform::FileErrorText(failure) + ".");
    return false;
  }
  if (progress_.Shown()) folded_ = folded;
  platform::TextReader reader;
  reader.OpenBytes(std::move(folded));
  std::uint64_t count = 0;
  try {
    count = conversion::ImportRecords(state, reader, this);
  } catch (const std::exception& error) {
    PrintError(app::core::ErrorBoxText(error.what()));
    failed_ = true;
  }
  progress_.Finish();
  if (!failed_) {
    PrintLine(stdout, "Dry run completed. " + std::to_string(count) + " items would be converted.");
  }
  return !failed_ && totals_.failed == 0;
}

}  // namespace migrate
