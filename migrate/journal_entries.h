// The journal's entries as text, one JSON object a line; docs/migrate-journal.md says what each
// holds. Written by hand where they are made per record: a key's characters need no escaping,
// and a batch of them goes through no JSON values of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migrate/journal.h"
#include "migrate/record_key.h"

namespace migrate {

// Outcomes of announced records in a settle entry, one letter each in their order.
inline constexpr char kPosted = 'p';   // posted: kept at the next rest, or as far as the mark says
inline constexpr char kDropped = 'd';  // not posted

// Text of the system code page as JSON can hold it: the bytes' own values where they are not
// UTF-8, so the key stays one-to-one.
[[nodiscard]] std::string JsonSafe(std::string_view text);

// The first line of the target's journal, whose hashes name it.
[[nodiscard]] std::string HeadOf(const JournalTarget& target);

[[nodiscard]] std::string RunEntry(std::int64_t run);
[[nodiscard]] std::string PostEntry(const std::vector<RecordKey>& keys);
// The keys of a post entry, or false when the line is not one written by PostEntry.
[[nodiscard]] bool ParsePost(std::string_view line, std::vector<KeyCounts::Key>& keys);
// letters: kPosted or kDropped for each record settled; rest: the server has kept every posting.
[[nodiscard]] std::string SettleEntry(std::string_view letters, bool rest);
inline constexpr std::string_view kUnkeptEntry = "{\"unkept\":1}";

// Each entry but the head ends in a checksum of its bytes, so that damage to any of them is
// found; journals written before entries carried one are read without.
[[nodiscard]] std::string Summed(std::string_view entry);
enum class Sum { kNone, kGood, kBad };
// A summed line becomes its entry; a line without a sum stays as it is.
[[nodiscard]] Sum Unsum(std::string& line);

}  // namespace migrate
