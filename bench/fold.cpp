// The folding pass against a plain copy through the same buffers, on the same generated export:
// the pass reads and writes every byte once, so it should cost little more than copying them;
// cp is the floor for any copy, for reference.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "conversion/steps.h"
#include "platform/byte_file.h"
#include "platform/file_error.h"
#include "tests/support/files.h"

namespace {

// Records with CR LF inside their quoted notes, repeated up to the size asked for.
void WriteExport(const std::string& path, std::uint64_t bytes) {
  std::string chunk;
  for (std::size_t i = 0; chunk.size() < (1u << 20); ++i) {
    chunk += bench::ExportLine(bench::MakeRecord(i, "\r\n")) + "\r\n";
  }
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0; written < bytes; written += chunk.size()) out << chunk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  testing_files::TempFolder folder;
  const std::string input = folder.File("export.txt");
  WriteExport(input, mebibytes << 20);
  const double size_mib = static_cast<double>(std::filesystem::file_size(input)) / (1 << 20);

  // The first of three runs warms the page cache for the two that follow.
  const std::string copy = "cp " + input + " " + folder.File("copy.txt");
  int cp_status = 0;
  const double cp_s = bench::BestOf(3, [&] { cp_status |= std::system(copy.c_str()); });

  bench::SilentUi ui(input);
  int fold_error = 0;
  const double fold_s = bench::BestOf(3, [&] {
    conversion::ProgramState state;
    fold_error |= state.InputFile.OpenRead(input).code();
    fold_error |= conversion::DelEmbCRLF(state, ui).failure.error.code();
  });

  // The floor for any pass through user space: the same buffers, copying without folding.
  const std::string plain_out = folder.File("plain.txt");
  const double plain_s = bench::BestOf(3, [&] {
    platform::ByteFile in, out;
    fold_error |= in.OpenRead(input).code();
    fold_error |= out.Create(plain_out).code();
    std::span<const std::uint8_t> block;
    while (!in.AtEnd() && !in.ReadAhead(block).Failed()) {
      fold_error |= out.WriteBytes(block).code();
      in.Consume(block.size());
    }
    fold_error |= out.Close().code();
  });

  if (cp_status != 0 || fold_error != 0) {
    std::fprintf(stderr, "bench_fold: cp exited %d, folding pass file error %d\n", cp_status,
                 fold_error);
    return 1;
  }
  const double ratio = fold_s / plain_s;
  const double per_byte = 1e9 / (size_mib * (1 << 20));
  bench::Row("folding pass / plain copy through the same buffers, wall time (ratio)",
             bench::Fixed(ratio, 2), "<= 1.30", ratio <= 1.30);
  bench::Row("  export size (MiB)", bench::Fixed(size_mib, 1));
  bench::Row("  folding pass (s)", bench::Fixed(fold_s, 3));
  bench::Row("  folding pass (ns/byte)", bench::Fixed(fold_s * per_byte, 2));
  bench::Row("  plain copy through the same buffers (s)", bench::Fixed(plain_s, 3));
  bench::Row("  plain copy (ns/byte)", bench::Fixed(plain_s * per_byte, 2));
  bench::Row("  cp, for reference (s)", bench::Fixed(cp_s, 3));
  bench::Row("  folding pass / cp (ratio)", bench::Fixed(fold_s / cp_s, 2));
  return 0;
}
