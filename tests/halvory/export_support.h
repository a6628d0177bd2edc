// The halvory command run as a person would, and its export read back by strict readers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "tests/support/strict_ical.h"

namespace testing_halvory {

// Debian's own python3, which python3-icalendar and python3-vobject install into, whatever
// python3 comes first on PATH.
inline constexpr const char* kDebianPython = "/usr/bin/python3";

// One component as a reader found it: each property's value as the item's own bytes (text read
// back by the README's rule) or as YYYY-MM-DDTHH:MM:SS for a date.
using ReadComponent = testing_ical::Component;

// What each reader found in the file: "strict" (tests/support/strict_ical.h), and "icalendar"
// and "vobject" (Debian's, through tests/halvory/ical_readers.py); a refusal fails the test with
// the reader's reason.
inline std::map<std::string, std::vector<ReadComponent>> ReadBack(const std::string& file) {
  std::map<std::string, std::vector<ReadComponent>> found;
  try {
    found["strict"] = testing_ical::ReadStrictly(testing_files::ReadFile(file));
  } catch (const testing_ical::Refused& refusal) {
    ADD_FAILURE() << "the strict reader refused the export: " << refusal.what();
  }
  ProcessResult result = RunProcess({kDebianPython, ICAL_READERS, file}, std::chrono::seconds(120));
  EXPECT_EQ(result.exit_code, 0) << "a reader refused the export: " << result.err;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() == 4) fields.emplace_back();  // an empty value
    if (fields.size() != 5) {
      ADD_FAILURE() << "reader output: " << line;
      continue;
    }
    std::vector<ReadComponent>& components = found[fields[0]];
    std::size_t position = std::stoul(fields[1]);
    if (components.size() < position) components.resize(position);
    components[position - 1].kind = fields[2];
    std::string value;
    for (std::size_t i = 0; i + 1 < fields[4].size(); i += 2) {
      value += static_cast<char>(std::stoi(fields[4].substr(i, 2), nullptr, 16));
    }
    components[position - 1].properties[fields[3]] = value;
  }
  EXPECT_EQ(found.size(), 3u) << result.err;
  return found;
}

class HalvoryCommand : public ServerTest {
 protected:
  // The items the test put straight into the store are committed first, as a session's end
  // commits them: the command is another process.
  ProcessResult Halvory(std::vector<std::string> args) {
    if (store_) store_->EndSession();
    args.insert(args.begin(), HALVORY_CLI);
    ProcessResult result = RunProcess(args);
    EXPECT_FALSE(result.timed_out) << testing::PrintToString(args);
    return result;
  }
  // halvory run by bash after `setup` (ulimit, umask, a redirection), as from a terminal.
  ProcessResult HalvoryAfter(const std::string& setup, std::vector<std::string> args) {
    if (store_) store_->EndSession();
    args.insert(args.begin(), {"/bin/bash", "-c", setup + "; exec \"$0\" \"$@\"", HALVORY_CLI});
    ProcessResult result = RunProcess(args);
    EXPECT_FALSE(result.timed_out) << testing::PrintToString(args);
    return result;
  }

  halvory::Account Tester() { return Store().SignIn("tester"); }

  // An item straight into the store, with exactly these bytes.
  std::int64_t AddStoredItem(const std::string& class_name,
                             std::optional<std::string> subject = std::nullopt,
                             std::optional<std::string> body = std::nullopt) {
    std::int64_t id = Store().AddItem(Tester().id, class_name);
    if (subject) Store().SetText(id, halvory::TextField::kSubject, *subject);
    if (body) Store().SetText(id, halvory::TextField::kBody, *body);
    return id;
  }
  void SetDate(std::int64_t id, halvory::DateField field, const std::string& at) {
    Store().SetDate(id, field, halvory::DateValue{"as received", at});
  }

  // The files in the folder whose names start with a dot: a temporary file left behind.
  static std::vector<std::string> HiddenFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(".")) names.push_back(name);
    }
    return names;
  }
};

}  // namespace testing_halvory
