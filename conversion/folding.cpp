#include <span>
#include <vector>

#include "conversion/steps.h"
#include "platform/file_error.h"

namespace conversion {
namespace {

constexpr std::uint8_t kQuote = 0x22, kCR = 0x0D, kLF = 0x0A;
constexpr auto kMark = static_cast<std::uint8_t>(BreakMark);

// The quote state of the pass, carried from one block of the export to the next.
struct FoldState {
  bool inside = false;
  bool after_cr = false;  // the byte before, inside a field, was a CR
};

// Folds one block into out, which has room for the whole block: no byte becomes more than
// one byte.
std::size_t FoldBlock(std::span<const std::uint8_t> block, FoldState& state, std::uint8_t* out) {
  std::uint8_t* o = out;
  bool inside = state.inside;
  bool after_cr = state.after_cr;
  for (const std::uint8_t byte : block) {
    if (!inside) {
      *o++ = byte;
      inside = byte == kQuote;
      continue;
    }
    if (byte == kQuote) {
      inside = false;
      after_cr = false;
      *o++ = byte;
    } else if (byte == kCR) {
      *o++ = kMark;
      after_cr = true;
    } else if (byte == kLF) {
      // A lone LF is a line break of its own; after a CR it completes the pair's one mark.
      if (!after_cr) *o++ = kMark;
      after_cr = false;
    } else {
      *o++ = byte;
      after_cr = false;
    }
  }
  state.inside = inside;
  state.after_cr = after_cr;
  return static_cast<std::size_t>(o - out);
}

}  // namespace

void DelEmbCRLF(ProgramState& state, ConversionUi& ui) {
  state.FoldedFileHold.Release();  // one an earlier run kept would refuse this run its own file
  // Never the export itself, under this name or another.
  state.FoldedFile.Create(FoldedFilePath(ui.FileBoxText()), &state.InputFile);
  ui.ShowBusy("Removing embedded CR/LF pairs, please wait.");

  FoldState fold;
  std::vector<std::uint8_t> folded;
  while (!state.InputFile.AtEnd()) {
    std::span<const std::uint8_t> block = state.InputFile.ReadAhead();
    // A failed read does not move the position: stop, leaving the failure pending.
    if (block.empty()) break;
    if (folded.size() < block.size()) folded.resize(block.size());
    state.FoldedFile.WriteBytes({folded.data(), FoldBlock(block, fold, folded.data())});
    state.InputFile.Consume(block.size());
  }

  state.FoldedFileHold = state.FoldedFile.KeepHold();  // until the import has read it back
  state.FoldedFile.Close();
  state.InputFile.Close();
  // Any failure of the pass is the import stage's to report.
  state.FoldFailure = platform::TakeFileError();
  ui.ShowIdle("&Convert");
}

}  // namespace conversion
