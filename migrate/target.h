// What a target holds, read by the server's own rules: the journal is a shortcut, checked
// against this before it is trusted, and --verify proves a migration by it record by record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/conversion.h"

namespace migrate {

enum class Holding {
  kMissing,
  kThere,
  kChanged,  // an object stands under the record's name with other content
};

// One target calendar, read once when made.
class TargetContents {
 public:
  virtual ~TargetContents() = default;
  // What messages call it: "store" or "calendar".
  [[nodiscard]] virtual std::string Name() const = 0;
  // Why a record it holds is not posted, as the report says it.
  [[nodiscard]] virtual std::string HeldReason() const = 0;
  // Whether it names the n-th copy of a content by n as the posting session counts them (a
  // CalDAV calendar's UIDs): a copy left out would give those after it the names of others.
  [[nodiscard]] virtual bool NamesCopies() const = 0;
  // How many items it holds, of any export.
  [[nodiscard]] virtual std::uint64_t Size() const = 0;
  // The record as the target would keep it, the same for identical records; nullopt for one
  // the server would refuse.
  [[nodiscard]] virtual std::optional<std::string> ContentOf(
      const conversion::fieldtyp& record) = 0;
  // Whether it holds the ordinal-th (from 1) copy of that content.
  [[nodiscard]] virtual Holding Find(const std::string& content, std::uint64_t ordinal) = 0;
};

// Opens the target of the signed-in user's own calendar (an empty proxy) or the proxy's;
// read_only for runs that change nothing. Raises std::runtime_error with the reason it cannot
// be read.
using TargetOpener =
    std::function<std::unique_ptr<TargetContents>(const std::string& proxy, bool read_only)>;

}  // namespace migrate
