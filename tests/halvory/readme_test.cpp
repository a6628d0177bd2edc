// The README's recipes for the stand-in, run as written on a new store: every sh block of its
// section, so the test follows the text.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server_fixture.h"

namespace testing_halvory {
namespace {

using groupware::Arg;
using groupware::Variant;

// The sh blocks between a heading and the next heading of its level.
std::vector<std::string> ShellBlocks(const std::string& path, const std::string& heading) {
  std::ifstream readme(path);
  std::vector<std::string> blocks;
  bool in_section = false;
  std::string* block = nullptr;
  for (std::string line; std::getline(readme, line);) {
    if (block) {
      if (line.starts_with("```")) {
        block = nullptr;
      } else {
        *block += line + "\n";
      }
    } else if (line.starts_with("## ")) {
      in_section = line == heading;
    } else if (in_section && line == "```sh") {
      block = &blocks.emplace_back();
    }
  }
  return blocks;
}

class Readme : public ServerTest {};

TEST_F(Readme, TheStandInsRecipesWorkAsWrittenOnANewStore) {
  std::vector<std::string> blocks = ShellBlocks(MHC_README, "## The stand-in Halvory server");
  ASSERT_GE(blocks.size(), 2u) << "the section's sh blocks are gone";
  ASSERT_FALSE(std::filesystem::exists(store_path_));

  // As the person who reads it: signed in under their own name, Debian's own programs on PATH
  // (python3 with python3-icalendar).
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_TRUE(me && me->pw_name);
  ScopedEnv user("USER", me->pw_name);
  ScopedEnv no_user("HALVORY_USER", std::nullopt);
  ScopedEnv path("PATH", "/usr/bin:/bin");
  const std::string work = dir_.File("work");
  std::filesystem::create_directory(work);
  // The programs where start.sh builds them, and the sample, as the README names them from the
  // top of the tree; the migration command's journal in the test's folder.
  const std::filesystem::path build_tree =
      std::filesystem::path(HALVORY_CLI).parent_path().parent_path().parent_path();
  std::filesystem::create_directory_symlink(build_tree, std::filesystem::path(work) / "build");
  std::filesystem::create_directory_symlink(
      std::filesystem::path(MHC_README).parent_path() / "samples",
      std::filesystem::path(work) / "samples");
  ScopedEnv state("XDG_STATE_HOME", dir_.File("state"));
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    ProcessResult result =
        RunProcess({"/bin/bash", "-euo", "pipefail", "-c", "cd \"$0\" && " + block, work},
                   std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
  }

  // The meeting room recipe: the converter, signed in as this user, may open Room 4.
  Variant session = SignedIn();
  Variant room;
  groupware::CallMethod(session, "proxy", {Arg::Text("Room 4")}, &room);
  EXPECT_TRUE(room.IsObject());
}

}  // namespace
}  // namespace testing_halvory
