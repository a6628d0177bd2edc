// A journal that cannot be trusted is kept under a new name, NAME.damaged-N.jsonl, and the run
// goes on only when told.
#include <filesystem>
#include <system_error>

#include "migrate/error.h"
#include "migrate/journal.h"

namespace migrate {

void Journal::SetAside(const std::string& what, Mode mode) {
  std::string aside;
  std::error_code error;
  // A dry run, or a journal that does not exist, skips the rename. With lost_accepted the call
  // then returns; otherwise it still throws below.
  if (!mode.read_only && std::filesystem::exists(path_, error)) {
    for (int n = 1;; ++n) {
      std::filesystem::path candidate = path_;
      // Replacing the extension turns NAME.jsonl into NAME.damaged-N.jsonl. The first free N is
      // used: with damaged-1 present, the file becomes damaged-2.
      candidate.replace_extension(".damaged-" + std::to_string(n) + ".jsonl");
      if (std::filesystem::exists(candidate, error)) continue;
      std::filesystem::rename(path_, candidate, error);
      if (!error) {
        aside = candidate.string();
        break;
      }
      // A failed rename ends the loop; no higher number is tried.
      if (!mode.lost_accepted) {
        throw JournalFailure("The journal " + path_.string() + " cannot be trusted: " + what +
                             ", and it cannot be set aside as " + candidate.string() + " (" +
                             error.message() + "). Nothing was posted. Move " + path_.string() +
                             " away, or run again with --journal-lost to begin it afresh where "
                             "it is.");
      }
      // Told to go on: the journal is begun afresh in place.
      std::error_code emptied;
      // A regular file is truncated in place. Anything else at the path is removed, so that fopen
      // can make a new file there.
      if (std::filesystem::is_regular_file(path_, emptied)) {
        std::filesystem::resize_file(path_, 0, emptied);
      } else {
        std::filesystem::remove(path_, emptied);
      }
      if (emptied) {
        throw JournalFailure(
            "The journal " + path_.string() + " cannot be trusted: " + what +
            ", and it can be neither set aside nor begun afresh: " + emptied.message());
      }
      break;
    }
  }
  // After the rename or reset, with lost_accepted the constructor starts over. Otherwise the run
  // stops here and tells where the old journal now is.
  if (mode.lost_accepted) return;
  throw JournalFailure("The journal " + path_.string() + " cannot be trusted: " + what + "." +
                       (aside.empty() ? "" : " It is kept as " + aside + ".") +
                       " Nothing was posted. Put a sound copy of it back at " + path_.string() +
                       ", or run again with --journal-lost to read the calendar and post every "
                       "record it lacks.");
}

}  // namespace migrate
