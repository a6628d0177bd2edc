// Journals of the command's first version were named by 16 hex digits of their head, which named
// the export by its full path and the calendar as this version does. Such a journal's records may
// be in the calendar already; passing it over would post them again.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "migrate/journal.h"
#include "migrate/journal_entries.h"

namespace migrate {

std::optional<std::filesystem::path> Journal::EarlierJournal(const std::filesystem::path& folder,
                                                             const JournalTarget& target) {
  if (target.export_path.empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::weakly_canonical(target.export_path, error);
  const std::string export_text =
      JsonSafe(error || full.empty() ? target.export_path : full.string());
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::filesystem::path& path = entry->path();
    const std::string stem = path.stem().string();
    if (path.extension() != ".jsonl" || stem.size() != 16 ||
        stem.find_first_not_of("0123456789abcdef") != std::string::npos) {
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) continue;
    const nlohmann::json head = nlohmann::json::parse(line, nullptr, false);
    if (!head.is_object() || !head.contains("export") || !head["export"].is_string() ||
        head.value("target", nlohmann::json()) != JsonSafe(target.calendar)) {
      continue;
    }
    const std::string named = head["export"].get<std::string>();
    std::error_code unlike;
    if (named != export_text && !std::filesystem::equivalent(named, target.export_path, unlike)) {
      continue;
    }
    return path;
  }
  return std::nullopt;
}

}  // namespace migrate
