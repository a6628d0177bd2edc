#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion/steps.h"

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

platform::FileError ExportFold::Next(std::span<const std::uint8_t>& block) {
  block = {};
  bool at_end = true;
  if (const platform::FileError sized = input_.AtEnd(at_end); sized.Failed() || at_end) {
    return sized;
  }
  std::span<const std::uint8_t> in;
  // A failed read does not move the position: stop, keeping the failure.
  if (const platform::FileError read = input_.ReadAhead(in); read.Failed()) return read;
  if (bytes_.size() < in.size()) bytes_.resize(in.size());
  const std::size_t count = FoldBlock(in, state_, bytes_.data());
  input_.Consume(in.size());
  length_ += count;
  block = {bytes_.data(), count};
  return {};
}

platform::TextReader::Source ExportFold::Blocks() {
  return [this](std::span<const char>& block) {
    std::span<const std::uint8_t> bytes;
    const platform::FileError read = Next(bytes);
    block = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    return read;
  };
}

FileFailure CheckFoldedFile(const platform::ByteFile& input, const std::string& folded_path) {
  return {FileFailure::Step::kCreate, platform::ByteFile::CheckCreate(folded_path, &input)};
}

FoldedExport DelEmbCRLF(ProgramState& state, ConversionUi& ui) {
  FoldedExport folded;
  // The first failure is the cause of those that follow (every write fails when the file could
  // not be created), so it is the one kept.
  const auto note = [&folded](FileFailure::Step step, platform::FileError error) {
    if (error.Failed() && !folded.failure) folded.failure = {step, error};
  };
  const std::string path = FoldedFilePath(ui.FileBoxText());
  // Never the export itself, under this name or another.
  note(FileFailure::Step::kCreate, state.FoldedFile.Create(path, &state.InputFile));
  if (state.FoldedFile.IsOpen() && !state.FoldedFile.Held()) {
    ui.ShowNote("files cannot be locked in " + OneLine(FoldedFileFolder(path)) +
                ", so a second conversion in the same folder is not kept out there");
  }
  ui.ShowBusy("Removing embedded CR/LF pairs, please wait.");

  ExportFold fold(state.InputFile);
  std::span<const std::uint8_t> block;
  for (;;) {
    const platform::FileError read = fold.Next(block);
    note(FileFailure::Step::kReadExport, read);
    if (read.Failed() || block.empty()) break;
    note(FileFailure::Step::kWrite, state.FoldedFile.WriteBytes(block));
  }
  folded.length = fold.Length();
  // What was read may be two exports spliced: the change, not a read failure it caused, is the
  // cause to report.
  bool changed = false;
  const platform::FileError looked = state.InputFile.ChangedSinceOpen(changed);
  if (changed && (!folded.failure || folded.failure.step == FileFailure::Step::kReadExport)) {
    folded.failure = {FileFailure::Step::kReadExport, platform::FileError(platform::kErrorChanged)};
  }
  note(FileFailure::Step::kReadExport, looked);

  folded.hold = state.FoldedFile.KeepHold();  // until the import has read it back
  folded.written = state.FoldedFile.OpenedFacts();
  // A write failure may only show at the close.
  note(FileFailure::Step::kWrite, state.FoldedFile.Close());
  note(FileFailure::Step::kReadExport, state.InputFile.Close());
  ui.ShowIdle("&Convert");
  return folded;
}

}  // namespace conversion
