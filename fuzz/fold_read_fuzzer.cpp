// Arbitrary bytes as an export: the folding pass writes hvcnvt.cvt, and the import's line reader
// reads it back. Inside quotes no CR or LF may survive, every byte outside them must, in order,
// the folded file is never longer than the export, and the reader's lines with their breaks
// must give the folded file back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "conversion/steps.h"
#include "fuzz/check.h"
#include "platform/file_error.h"
#include "platform/text_reader.h"
#include "tests/support/fake_conversion_ui.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using conversion::BreakMark;

// The line reader's buffer and the folding pass's block: exports this long and longer cross a
// refill, where a CR LF pair or a quote's state must carry over.
constexpr std::size_t kReaderBlock = 1 << 16;
constexpr std::size_t kFoldBlock = 1 << 20;

// One folder for the whole run, under TMPDIR (fuzz/run gives a fresh one and removes it).
fs::path WorkFolder() {
  static const testing_files::TempFolder folder;
  return folder.path();
}

// The folding rule a byte at a time: a quote opens or closes a field; inside one, CR, LF and
// CR LF each become one mark.
std::string FoldModel(std::string_view exported) {
  std::string folded;
  bool inside = false;
  bool after_cr = false;
  for (char c : exported) {
    if (!inside) {
      folded += c;
      inside = c == '"';
    } else if (c == '"') {
      folded += c;
      inside = false;
      after_cr = false;
    } else if (c == '\r' || c == '\n') {
      if (!(c == '\n' && after_cr)) folded += BreakMark;
      after_cr = c == '\r';
    } else {
      folded += c;
      after_cr = false;
    }
  }
  return folded;
}

// The bytes outside quoted fields, the quotes themselves included.
std::string Outside(std::string_view text) {
  std::string outside;
  bool inside = false;
  for (char c : text) {
    if (!inside || c == '"') outside += c;
    inside = inside ? c != '"' : c == '"';
  }
  return outside;
}

bool LineEndInsideQuotes(std::string_view text) {
  bool inside = false;
  for (char c : text) {
    if (inside && (c == '\r' || c == '\n')) return true;
    if (c == '"') inside = !inside;
  }
  return false;
}

// Every line end as LF, and no line end after the last line: how lines and breaks join.
std::string JoinedForm(std::string_view text) {
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      joined += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      joined += text[i];
    }
  }
  if (!joined.empty() && joined.back() == '\n') joined.pop_back();
  return joined;
}

// What the reader gives of a file: its joined form, less a run of 0x1A that reaches the end of
// the file, which is padding and in no line.
std::string ReadModel(std::string_view text) {
  std::string joined = JoinedForm(text);
  if (!text.empty() && text.back() == '\x1A') {
    joined.erase(joined.find_last_not_of('\x1A') + 1);  // npos + 1 erases all
  }
  return joined;
}

// The export is `padding` plain bytes, outside any field, then the input; the rules are checked
// on the input's part, since the padding only moves it to where the reader refills its buffer.
void CheckExport(std::string_view input, std::size_t padding) {
  const fs::path export_path = WorkFolder() / "export.txt";
  testing_files::WriteFile(export_path, std::string(padding, 'x').append(input));
  testing_conversion::FakeUi ui;
  ui.file_box = export_path.string();
  conversion::ProgramState state;
  const platform::FileError opened = state.InputFile.OpenRead(export_path.string());
  MHC_CHECK(!opened.Failed(), "export not opened", opened.Text());
  const platform::FileError fold_error = conversion::DelEmbCRLF(state, ui).failure.error;
  MHC_CHECK(!fold_error.Failed(), "folding pass failed", fold_error.Text());

  const fs::path folded_path = conversion::FoldedFilePath(export_path.string());
  MHC_CHECK(folded_path == WorkFolder() / conversion::kFoldedFileName, "folded file path",
            folded_path.string());
  const std::string whole = testing_files::ReadFile(folded_path);
  MHC_CHECK(whole.size() >= padding && whole.find_first_not_of('x') >= padding, "plain bytes",
            whole);
  const std::string_view folded = std::string_view(whole).substr(padding);
  MHC_CHECK(folded.size() <= input.size(), "folded file longer than the export", folded);
  MHC_CHECK(!LineEndInsideQuotes(folded), "line end inside quotes", folded);
  MHC_CHECK(Outside(folded) == Outside(input), "bytes outside quotes", Outside(folded));
  MHC_CHECK(folded == FoldModel(input), "folded bytes", folded);

  platform::TextReader reader;
  const platform::FileError reopened = reader.Open(folded_path.string());
  MHC_CHECK(!reopened.Failed(), "folded file not opened", reopened.Text());
  std::string joined;
  std::string line;
  bool first = true;
  while (!reader.AtEnd()) {
    MHC_CHECK(reader.ReadLine(line), "line cut short", line);
    MHC_CHECK(std::none_of(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }),
              "line end in a line", line);
    if (!first) joined += '\n';
    joined += line;
    first = false;
  }
  MHC_CHECK(!reader.Failed(), "line reader failed", reader.Failure().Text());
  reader.Close();
  MHC_CHECK(
      joined.size() >= padding && std::string_view(joined).substr(padding) == ReadModel(folded),
      "lines joined with their breaks", joined);
}

std::uint32_t Fnv1a(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckExport(input, 0);
  // Some inputs again behind plain bytes, so that a refill falls inside them at a place the
  // input chooses. The choice is a hash of the whole input, not a byte the mutations would keep,
  // so the long runs stay as rare as they are meant to be: the folding pass's block is 1 MiB.
  if (size < 2) return 0;
  const std::uint32_t hash = Fnv1a(input);
  const std::size_t at = (hash >> 8) % size;
  if (hash % 16 == 0) CheckExport(input, kReaderBlock - at);
  if (hash % 128 == 1) CheckExport(input, kFoldBlock - at);
  return 0;
}
