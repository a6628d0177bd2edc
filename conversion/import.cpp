/*
 * Reads the folded intermediate file back a line at a time, parses each record line into CurRecord
 * and posts it, or hands it to the hooks, then shows one completed or failed box with the count.
 * The first failure wins: a failure of the folding pass comes before an open failure, which comes
 * before a read failure. FailureText turns that failure into the box's reason. StageEnd puts the
 * window and the file back however the stage ends. RecountedText rewrites only the count in a box
 * text built by CompletedText or FailedText.
 */
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "conversion/steps.h"
#include "platform/text_reader.h"

namespace conversion {
namespace {

// Lines longer than this are not worth keeping a buffer for.
constexpr std::size_t kLongLine = std::size_t{1} << 20;

// Idle cursors and caption back, and the file closed, however the stage ends.
class StageEnd {
 public:
  // Holds references only, so the window, the reader and the hold must outlive it.
  StageEnd(ConversionUi& ui, platform::TextReader& reader, platform::FileHold& hold)
      : ui_(ui), reader_(reader), hold_(hold) {}
  // In ImportOutlook this runs at the end of the inner block, before any box is shown, so every
  // box appears with the idle caption, the file closed and the hold released.
  ~StageEnd() {
    ui_.ShowIdle("&Convert");
    reader_.Close();
    hold_.Release();
  }
  StageEnd(const StageEnd&) = delete;
  StageEnd& operator=(const StageEnd&) = delete;

 private:
  ConversionUi& ui_;
  platform::TextReader& reader_;
  platform::FileHold& hold_;
};

}  // namespace

// Codes that name their own cause get their own wording, whatever the step. Any other code reads
// "cannot <verb> <name> in <folder>: <cause>", and kNone and kRead keep the verb "read".
std::string FailureText(const FileFailure& failure, const std::string& folded_path) {
  const std::string name = kFoldedFileName;
  using Step = FileFailure::Step;
  switch (failure.error.code()) {
    case platform::kErrorSameFile:
      return "the export cannot be the intermediate file " + name;
    case platform::kErrorSymbolicLink:
      return name + " is a symbolic link, which is never written through";
    case platform::kErrorNotRegularFile:
      return name + " is not a regular file but a named pipe, a device or a socket";
    case platform::kErrorOtherNames:
      return name + " has another name (a hard link), so writing it would change another file";
    case platform::kErrorInUse:
      return "another conversion is using " + name;
    case platform::kErrorReplaced:
      return name + " was replaced by another program after it was written";
    case platform::kErrorChanged:
      // One code, two meanings: at kReadExport it is the export that changed, at any other step it
      // is the intermediate file.
      return failure.step == Step::kReadExport
                 ? "the export changed while it was being read"
                 : name + " was changed by another program during the conversion";
    default:
      break;
  }
  const std::string cause = failure.error.Text();
  const char* verb = "read";
  switch (failure.step) {
    case Step::kReadExport:
      return "cannot read the export: " + cause;
    case Step::kCreate:
      verb = "create";
      break;
    case Step::kWrite:
      verb = "write";
      break;
    case Step::kOpen:
      verb = "open";
      break;
    case Step::kNone:
    case Step::kRead:
      break;
  }
  return "cannot " + std::string(verb) + " " + name + " in " + FoldedFileFolder(folded_path) +
         ": " + cause;
}

// Without hooks, an exception from GetFields or PostToHV leaves the loop and ends the run. With
// hooks, Failed decides whether the loop goes on.
std::uint64_t ImportRecords(ProgramState& state, platform::TextReader& reader, RecordHooks* hooks) {
  std::uint64_t item_count = 0;
  std::string line;
  while (!reader.AtEnd()) {
    if (!reader.ReadLine(line)) break;  // a line cut short by a failed read is not posted
    const bool short_line = line.size() < kShortestRecord;
    if (hooks && !hooks->TakeLine(line, short_line)) continue;
    if (short_line) continue;
    ResetRecord(state);
    if (!hooks) {
      GetFields(state, line);
      // The record holds what the line said; a long line's buffer would only add to what a
      // posting keeps alive, so it goes now rather than wait for the next line.
      if (line.capacity() > kLongLine) std::string().swap(line);
      PostToHV(state);
      ++item_count;
      continue;
    }
    try {
      GetFields(state, line);
      if (line.capacity() > kLongLine) std::string().swap(line);
      if (hooks->Post(state)) ++item_count;
    } catch (const std::exception& error) {
      // A bare throw raises the same exception object again, not a copy sliced to std::exception.
      if (!hooks->Failed(state.CurRecord, error)) throw;
    }
  }
  return item_count;
}

void ImportOutlook(ProgramState& state, ConversionUi& ui, FoldedExport folded, RecordHooks* hooks,
                   RunResult& result) {
  const std::string path = FoldedFilePath(ui.FileBoxText());
  platform::TextReader reader;
  // Opened before the stage starts, but its error counts only when the folding pass kept none.
  const platform::FileError opened = reader.OpenWritten(path, folded.written, folded.length);
  std::uint64_t item_count = 0;
  // A failure of the folding pass is the cause of any that follows (opening a file it could not
  // write): it is the one reported.
  FileFailure failure = folded.failure;
  {
    StageEnd stage_end(ui, reader, folded.hold);
    ui.ShowBusy("Converting to Halvory, please wait.");
    ui.ProcessMessages();

    if (!failure) failure = {FileFailure::Step::kOpen, opened};
    if (!failure) {
      if (hooks) hooks->Begin(result);
      item_count = ImportRecords(state, reader, hooks);
      // ReadLine returning false ends the loop, so the reader's failure is only looked at
      // afterwards.
      failure = {FileFailure::Step::kRead, reader.Failure()};
    }
  }

  result.items = item_count;
  // The count is set even on failure: the failed box reports the records converted before the
  // failure.
  result.failed = static_cast<bool>(failure);
  if (failure) {
    ShowRunMessage(state, ui, MessageKind::kError,
                   FailedText(FailureText(failure, path), item_count));
    return;
  }
  ShowRunMessage(state, ui, MessageKind::kInformation, CompletedText(item_count));
}

namespace {

constexpr std::string_view kCompletedHead = "Conversion completed";
constexpr std::string_view kFailedHead = "Conversion failed: ";
constexpr std::string_view kConvertedTail = " items converted.";

}  // namespace

std::string CompletedText(std::uint64_t items) {
  return std::string(kCompletedHead) + ". " + std::to_string(items) + std::string(kConvertedTail);
}

std::string FailedText(std::string_view reason, std::uint64_t items) {
  return std::string(kFailedHead) + std::string(reason) + ". " + std::to_string(items) +
         std::string(kConvertedTail);
}

std::string RecountedText(std::string_view box, std::uint64_t items) {
  // Anything not shaped like those two texts comes back unchanged. Example: "Conversion completed.
  // 12 items converted." with items 15: the scan steps back over "12", the prefix ends in ". ",
  // and the result is "Conversion completed. 15 items converted."
  if (!box.starts_with(kCompletedHead) && !box.starts_with(kFailedHead)) return std::string(box);
  if (!box.ends_with(kConvertedTail)) return std::string(box);
  // The count is the digits between the last ". " and the tail.
  std::size_t digits = box.size() - kConvertedTail.size();
  while (digits > 0 && box[digits - 1] >= '0' && box[digits - 1] <= '9') --digits;
  // Leaves the box as it is when no digits come before the tail, or when they are not preceded by
  // ". ".
  if (digits == box.size() - kConvertedTail.size() || !box.substr(0, digits).ends_with(". ")) {
    return std::string(box);
  }
  return std::string(box.substr(0, digits)) + std::to_string(items) + std::string(kConvertedTail);
}

}  // namespace conversion
