// The command's one way of failing. Its text is already the user's sentence (but a damage's,
// which the journal finishes); its kind is what a caller branches on.
#pragma once

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

namespace migrate {

class CommandError : public std::runtime_error {
 public:
  enum class Kind {
    kPlan,     // the plan cannot be read: nothing runs
    kCsv,      // text that is not CSV: why, and the row it was found in
    kReport,   // the report cannot be written: the command goes no further
    kJournal,  // the journal, its lock or the target it is held against failed: the row ends
    kDamage,   // why a journal cannot be trusted, as the end of a sentence: never leaves it
    kRefusal,  // a record the groupware system would refuse, found by the dry run
  };

  CommandError(Kind kind, const std::string& text, std::size_t row = 0)
      : std::runtime_error(text), kind_(kind), row_(row) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  // The row of the text a kCsv error was found in, from 1; 0 for the other kinds.
  [[nodiscard]] std::size_t Row() const { return row_; }

 private:
  Kind kind_;
  std::size_t row_;
};

// The journal's failure, of which every part of the command raises its own.
[[nodiscard]] inline CommandError JournalFailure(const std::string& text) {
  return CommandError(CommandError::Kind::kJournal, text);
}

// The error is the command's, of that kind.
[[nodiscard]] inline bool IsCommandError(const std::exception& error, CommandError::Kind kind) {
  const auto* command = dynamic_cast<const CommandError*>(&error);
  return command && command->kind() == kind;
}

}  // namespace migrate
