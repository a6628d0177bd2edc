// The migration command run as a program into a temporary store, with a journal folder of the
// test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/stand_in_store_fixture.h"

namespace testing_migrate {

class MigrateTest : public testing_e2e::StoreTest {
 protected:
  MigrateTest() : state_env_("XDG_STATE_HOME", dir_.File("state")) {}

  testing_halvory::ProcessResult Migrate(std::vector<std::string> args) {
    args.insert(args.begin(), MIGRATE_PROGRAM);
    return testing_halvory::RunProcess(args, std::chrono::seconds(120));
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    return dir_.Write(name, bytes);
  }

  // The report's objects, the summary last.
  static std::vector<nlohmann::json> ReportOf(const std::string& path) {
    std::vector<nlohmann::json> objects;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) objects.push_back(nlohmann::json::parse(line));
    return objects;
  }

  // Subjects of the items in the own calendar, in the order stored.
  std::vector<std::string> Subjects(const std::string& account = kUser) {
    std::vector<std::string> subjects;
    for (const halvory::Item& item : Items(account)) subjects.push_back(item.subject.value_or(""));
    return subjects;
  }

  // Everything under the test's folder but the store: what a run wrote.
  std::vector<std::string> FilesWritten() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  testing_halvory::ScopedEnv state_env_;
};

// A record line of the export as Morvane writes it.
inline std::string Record(char kind, const std::string& date, const std::string& subject,
                          const std::string& time = "08:00") {
  return std::string("\"") + kind + "\",\"" + date + "\",\"" + time + "\",\"09:00\",\"" + subject +
         "\",\"me\",\"you\"" + (kind == 'A' ? ",\"Room 4\"" : "") + "\r\n";
}

}  // namespace testing_migrate
