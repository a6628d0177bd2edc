#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion/steps.h"
#include "platform/file_error.h"

namespace conversion {
namespace {

constexpr std::uint8_t kQuote = 0x22, kCR = 0x0D, kLF = 0x0A;
constexpr auto kMark = static_cast<std::uint8_t>(BreakMark);

// The rule, a byte at a time: outside a field every byte is kept and a quote opens one; inside,
// a quote closes it, and CR, LF and CR LF each become one mark (a CR LF pair is one line break,
// as the export's line ends are).
std::uint8_t* FoldBytes(const std::uint8_t* in, std::size_t count, bool& inside, bool& after_cr,
                        std::uint8_t* o) {
  for (const std::uint8_t* end = in + count; in != end; ++in) {
    const std::uint8_t byte = *in;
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
  return o;
}

#if defined(__SSE2__)
// The bits of a 16-bit mask from bit `from` up to, not including, bit `to`.
inline unsigned Bits(unsigned from, unsigned to) { return (1u << to) - (1u << from); }

// The same rule sixteen bytes at a time. Only CR and LF are ever changed or dropped: a chunk
// without them is copied as it is, its quotes only turning the state over. In a chunk with
// them, each is settled in turn, with the state its place in the chunk gives it; a dropped LF
// moves the rest of the chunk one byte back. Reads up to 16 bytes past a chunk and writes up to
// 16 past its folded bytes: the caller leaves 32 bytes of the block after the last chunk.
std::uint8_t* FoldChunks(const std::uint8_t*& in, const std::uint8_t* end, bool& inside,
                         bool& after_cr, std::uint8_t* o) {
  const __m128i quote = _mm_set1_epi8(static_cast<char>(kQuote));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLF));
  for (; end - in >= 32; in += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)));
    auto breaks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf))));
    if (breaks == 0) {
      inside ^= __builtin_parity(quotes) != 0;
      after_cr = false;  // any byte but CR or LF ends a CR's pair
      o += 16;
      continue;
    }
    unsigned from = 0;   // the first byte of the chunk not yet settled
    unsigned moved = 0;  // LFs dropped so far in this chunk
    do {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(breaks));
      breaks &= breaks - 1;
      if (at > from) {
        inside ^= __builtin_parity(quotes & Bits(from, at)) != 0;
        after_cr = false;
      }
      if (!inside) {
        // Kept as it is.
      } else if (in[at] == kCR) {
        o[at - moved] = kMark;
        after_cr = true;
      } else if (!after_cr) {
        o[at - moved] = kMark;
      } else {
        after_cr = false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at - moved),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 1)));
        ++moved;
      }
      from = at + 1;
    } while (breaks != 0);
    if (from < 16) {
      inside ^= __builtin_parity(quotes & Bits(from, 16)) != 0;
      after_cr = false;
    }
    o += 16 - moved;
  }
  return o;
}
#endif

}  // namespace

std::size_t FoldBlock(std::span<const std::uint8_t> block, FoldState& state, std::uint8_t* out) {
  const std::uint8_t* in = block.data();
  const std::uint8_t* const end = in + block.size();
  bool inside = state.inside;
  bool after_cr = state.after_cr;
  std::uint8_t* o = out;
#if defined(__SSE2__)
  o = FoldChunks(in, end, inside, after_cr, o);
#endif
  o = FoldBytes(in, static_cast<std::size_t>(end - in), inside, after_cr, o);
  state.inside = inside;
  state.after_cr = after_cr;
  return static_cast<std::size_t>(o - out);
}

bool ExportFold::Next(std::span<const std::uint8_t>& block) {
  block = {};
  if (input_.AtEnd()) return true;
  const std::span<const std::uint8_t> in = input_.ReadAhead();
  // A failed read does not move the position: stop, keeping the failure.
  if (in.empty()) return false;
  if (bytes_.size() < in.size()) bytes_.resize(in.size());
  const std::size_t count = FoldBlock(in, state_, bytes_.data());
  input_.Consume(in.size());
  length_ += count;
  block = {bytes_.data(), count};
  return true;
}

FileFailure CheckFoldedFile(const platform::ByteFile& input, const std::string& folded_path) {
  platform::ByteFile::CheckCreate(folded_path, &input);
  return {FileFailure::Step::kCreate, platform::TakeFileError()};
}

FoldedExport DelEmbCRLF(ProgramState& state, ConversionUi& ui) {
  FoldedExport folded;
  // The first failure is the cause of those that follow (every write fails when the file could
  // not be created), so it is the one kept.
  const auto note = [&folded](FileFailure::Step step) {
    const int code = platform::TakeFileError();
    if (code != 0 && !folded.failure) folded.failure = {step, code};
  };
  const std::string path = FoldedFilePath(ui.FileBoxText());
  // Never the export itself, under this name or another.
  state.FoldedFile.Create(path, &state.InputFile);
  note(FileFailure::Step::kCreate);
  if (state.FoldedFile.IsOpen() && !state.FoldedFile.Held()) {
    ui.ShowNote("files cannot be locked in " + OneLine(FoldedFileFolder(path)) +
                ", so a second conversion in the same folder is not kept out there");
  }
  ui.ShowBusy("Removing embedded CR/LF pairs, please wait.");

  ExportFold fold(state.InputFile);
  std::span<const std::uint8_t> block;
  while (fold.Next(block) && !block.empty()) {
    state.FoldedFile.WriteBytes(block);
    note(FileFailure::Step::kWrite);
  }
  folded.length = fold.Length();
  note(FileFailure::Step::kReadExport);
  // What was read may be two exports spliced: the change, not a read failure it caused, is the
  // cause to report.
  if (state.InputFile.ChangedSinceOpen() &&
      (!folded.failure || folded.failure.step == FileFailure::Step::kReadExport)) {
    folded.failure = {FileFailure::Step::kReadExport, platform::kErrorChanged};
  }
  note(FileFailure::Step::kReadExport);

  folded.hold = state.FoldedFile.KeepHold();  // until the import has read it back
  folded.written = state.FoldedFile.OpenedFacts();
  state.FoldedFile.Close();  // a write failure may only show here
  note(FileFailure::Step::kWrite);
  state.InputFile.Close();
  note(FileFailure::Step::kReadExport);
  ui.ShowIdle("&Convert");
  return folded;
}

}  // namespace conversion
