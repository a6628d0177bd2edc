// The steps of one conversion run, the engine's own: ConvertFile calls them in turn, and tests
// and benchmarks call them one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/engine.h"
#include "conversion/record_hooks.h"
#include "platform/text_reader.h"

namespace conversion {

// Shorter lines of the folded file cannot hold a record: the import leaves them out.
inline constexpr std::size_t kShortestRecord = 21;

// The second argument of "Add". What it means is the groupware system's business; every item
// is added with it.
inline constexpr std::int32_t kAddItemArgument = 3;

// The failure of the integer conversion (StrToInt).
class IntegerConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The quote state of the folding pass, carried from one block of the export to the next.
struct FoldState {
  bool inside = false;
  bool after_cr = false;  // the byte before, inside a field, was a CR
};

// Folds one block into out, which has room for the whole block: no byte becomes more than
// one byte.
std::size_t FoldBlock(std::span<const std::uint8_t> block, FoldState& state, std::uint8_t* out);

// The folding pass's loop over an open export: the next block folded each time, with the
// state carried from one to the next.
class ExportFold {
 public:
  explicit ExportFold(platform::ByteFile& input) : input_(input) {}
  // The next block folded, empty at the end of the export; or why the read failed.
  platform::FileError Next(std::span<const std::uint8_t>& block);
  // The folded blocks for a reader of lines, which reads the export through this fold.
  [[nodiscard]] platform::TextReader::Source Blocks();
  // Folded bytes handed out so far.
  [[nodiscard]] std::uint64_t Length() const { return length_; }

 private:
  platform::ByteFile& input_;
  FoldState state_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t length_ = 0;
};

// A file failure of a run, and which file it was about: the box names that file.
struct FileFailure {
  enum class Step { kNone, kCreate, kWrite, kOpen, kRead, kReadExport };
  Step step = Step::kNone;
  platform::FileError error;
  explicit operator bool() const { return error.Failed(); }
};

// What the folding pass hands to the import: its first failure, the hold that keeps the
// intermediate file this run's own until the import has read it, and which file it wrote and
// how long.
struct FoldedExport {
  FileFailure failure;
  platform::FileHold hold;
  platform::os::FileFacts written;
  std::uint64_t length = 0;
};

// Why a run failed, in words that name the file the failure is about.
[[nodiscard]] std::string FailureText(const FileFailure& failure, const std::string& folded_path);

// What creating the intermediate file beside the open InputFile would meet, found without
// creating it: a run that only checks makes every check of the folding pass's start.
[[nodiscard]] FileFailure CheckFoldedFile(const platform::ByteFile& input,
                                          const std::string& folded_path);

// Folds line breaks inside quoted fields of InputFile into BreakMark, writing FoldedFile.
[[nodiscard]] FoldedExport DelEmbCRLF(ProgramState& state, ConversionUi& ui);

// Reads the folded file, parsing and posting every record line, and reports the count; result
// holds the calendar chosen, and takes the count and whether the run failed.
void ImportOutlook(ProgramState& state, ConversionUi& ui, FoldedExport folded, RecordHooks* hooks,
                   RunResult& result);

// The box of a run that ended well: how many items it converted.
[[nodiscard]] std::string CompletedText(std::uint64_t items);
// The box of a run that failed: why, and how many items it converted before.
[[nodiscard]] std::string FailedText(std::string_view reason, std::uint64_t items);
// A run's last box, CompletedText's or FailedText's, saying items where the engine said its own
// count (a front end that hears what the server kept counts that); any other box as it is.
[[nodiscard]] std::string RecountedText(std::string_view box, std::uint64_t items);

// The import stage's loop over an open reader of folded lines: each line long enough to hold a
// record is parsed and posted. Returns the records posted; stops at a read failure (the reader
// says so) and at the first error, unless hooks go on after it.
std::uint64_t ImportRecords(ProgramState& state, platform::TextReader& reader, RecordHooks* hooks);

// Resets CurRecord to its empty state before a line is parsed, keeping the memory its strings
// hold for the next record.
void ResetRecord(ProgramState& state);

// Fills CurRecord from one folded record line; the line is left holding its unparsed tail.
void GetFields(ProgramState& state, std::string& line);

// Widens the two-digit year of a month/day/year date in place.
void fixyear(std::string& date);

// The integer conversion used for years: leading blanks, sign, $ / x / 0x hexadecimal.
[[nodiscard]] int StrToInt(const std::string& text);

// Creates the item for CurRecord in CalendarFolder.
void PostToHV(ProgramState& state);

// Every box of a run goes through here: the server is brought to rest first, so that no box
// speaks of items the server has not kept; a failure to keep them is raised instead.
void ShowRunMessage(ProgramState& state, ConversionUi& ui, MessageKind kind, std::string_view text);

// One line for a terminal: control characters as \xNN.
[[nodiscard]] std::string OneLine(std::string_view text);

// The path of the intermediate file for the export named by file_box_text.
[[nodiscard]] std::string FoldedFilePath(const std::string& file_box_text);
// The folder of an intermediate file's path, as a message names it.
[[nodiscard]] std::string FoldedFileFolder(const std::string& folded_path);

}  // namespace conversion
