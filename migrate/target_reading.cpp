/*
 * Reads an export's records for comparison with a target. RecordLines opens either the folded file
 * a run wrote or the export itself, folded again block by block through fold_. ForEach then parses
 * each line long enough to be a record and hands it to a visitor. Ordinals numbers the copies of
 * each content by key, and Grouped formats counts for messages.
 */
#include "migrate/target_reading.h"

#include <stdexcept>

#include "platform/file_error.h"

namespace migrate {

// fold_ is built over export_, which is declared before it and so exists first. When folding
// again, path_ is the export; otherwise it is the folded file.
RecordLines::RecordLines(const std::string& export_path, bool fold_again)
    : path_(fold_again ? export_path : conversion::FoldedFilePath(export_path)),
      export_path_(export_path),
      fold_(export_) {
  platform::FileError opened;
  if (fold_again) {
    opened = export_.OpenRead(export_path);
    reader_.OpenSource(fold_.Blocks());
  } else {
    opened = reader_.Open(path_);
  }
  if (opened.Failed()) throw std::runtime_error("Cannot read " + path_ + ": " + opened.Text());
}

void RecordLines::ForEach(const std::function<void(std::uint64_t number, std::string_view line,
                                                   const conversion::fieldtyp* record)>& visit,
                          bool numbered) {
  conversion::ProgramState state;
  LineCounter counter;
  if (numbered) counter.Open(export_path_);
  std::string line;
  std::string parsed;
  while (!reader_.AtEnd() && reader_.ReadLine(line)) {
    // Every line goes through the counter, including short ones skipped next, so the numbers keep
    // pace with the export.
    const std::uint64_t number = numbered ? counter.Take(line) : 0;
    if (line.size() < conversion::kShortestRecord) continue;
    conversion::ResetRecord(state);
    // The parser gets a copy, and visit still gets the line as read.
    parsed = line;
    bool fit = true;
    try {
      // A throw from the parser marks the line as refused: visit gets a null record and the pass
      // goes on.
      conversion::GetFields(state, parsed);
    } catch (const std::exception&) {
      fit = false;
    }
    // The record lives in state and is reset for the next line, so it is only valid during this
    // call.
    visit(number, line, fit ? &state.CurRecord : nullptr);
  }
  if (reader_.Failed()) {
    throw std::runtime_error("Cannot read " + path_ + ": " + reader_.Failure().Text());
  }
}

std::uint64_t Ordinals::Next(std::string_view content) {
  // The map entry starts at zero and is incremented before it is returned, so a content's first
  // copy gets 1 and its second gets 2.
  return ++counts_[KeyOf(content).Counted()];
}

std::uint64_t Ordinals::Count(std::string_view content) const {
  return Count(KeyOf(content).Counted());
}

std::uint64_t Ordinals::Count(const KeyCounts::Key& key) const {
  const auto found = counts_.find(key);
  return found == counts_.end() ? 0 : found->second;
}

std::string Grouped(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma before every third digit from the right, but not before the first.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace migrate
