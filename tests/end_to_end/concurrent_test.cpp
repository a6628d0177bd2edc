// Writers take turns: two conversions into one store at once, and the halvory command's
// changes during a conversion, all complete.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/child_process.h"
#include "tests/support/stand_in_store_fixture.h"

namespace {

using testing_e2e::Child;

// An export of notes whose subjects name the export and the record: "B 17".
std::string WriteExport(const std::string& folder, const std::string& name, int records) {
  // Each export gets a folder of its own, so runs of different exports never share a folder's
  // intermediate file.
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/export.txt";
  std::ofstream out(path, std::ios::binary);
  for (int i = 1; i <= records; ++i) {
    out << "\"N\",\"3/4/99\",\"\",\"\",\"" << name << " " << i
        << "\r\nits note\",\"me\",\"you\"\r\n";
  }
  return path;
}

// The body the converter builds: the originator, an empty resources line, the people, then the
// whole text field, subject line included.
std::string Body(const std::string& subject) {
  return "Originator: me\r\nResources: \r\nPeople: you\r\n" + subject + "\r\nits note";
}

class Concurrency : public testing_e2e::StoreTest {};

TEST_F(Concurrency, TwoConversionsIntoOneStoreBothCompleteEachItemWholeAndInOrder) {
  constexpr int kRecords = 3000;
  const std::string first = WriteExport(dir_.File("a"), "A", kRecords);
  const std::string second = WriteExport(dir_.File("b"), "B", kRecords);
  // The store and the account exist before either starts, as for a user who converted before.
  Convert(WriteExport(dir_.File("setup"), "S", 0));
  Child a({CONVERT_DRIVER, first});
  Child b({CONVERT_DRIVER, second});
  const std::string done =
      "Information: Conversion completed. " + std::to_string(kRecords) + " items converted.";
  for (Child* child : {&a, &b}) {
    std::optional<std::string> line;
    // Busy lines are skipped; the first other line must be the completion box. A child that ends
    // without one yields "<no box>".
    while ((line = child->ReadLine()) && line->starts_with("busy: ")) {
    }
    EXPECT_EQ(line.value_or("<no box>"), done);
    EXPECT_EQ(child->Wait(), 0);
  }

  const std::vector<halvory::Item> items = Items();
  ASSERT_EQ(items.size(), 2u * kRecords);
  // next holds the record number expected next for each export. The two exports' items may
  // interleave, but each must count up from 1: "A 1, B 1, B 2, A 2" passes, while "A 2" before "A
  // 1" fails.
  std::map<char, int> next = {{'A', 1}, {'B', 1}};
  for (const halvory::Item& item : items) {
    const std::string subject = item.subject.value_or("<none>");
    SCOPED_TRACE(subject);
    ASSERT_TRUE(subject == "A " + std::to_string(next['A']) ||
                subject == "B " + std::to_string(next['B']))
        << "each export's items in its own order";
    // After the assertion above, subject[0] is 'A' or 'B'.
    ++next[subject[0]];
    EXPECT_EQ(item.body, Body(subject));
    EXPECT_TRUE(item.on_calendar);
  }
}

TEST_F(Concurrency, TheHalvoryCommandChangesTheStoreWhileAConversionRuns) {
  // Many records give the conversion a long import phase for the commands to overlap.
  constexpr int kRecords = 20000;
  const std::string path = WriteExport(dir_.File("a"), "A", kRecords);
  Convert(WriteExport(dir_.File("setup"), "S", 0));
  Child conversion({CONVERT_DRIVER, path});
  // The commands start only after the conversion has entered its import phase.
  ASSERT_TRUE(conversion.ReadUntil("busy: Converting to Halvory"));
  for (int i = 1; i <= 10; ++i) {
    const std::string name = "room " + std::to_string(i);
    SCOPED_TRACE(name);
    const auto added = Cli({"accounts", "add", name, "--resource"});
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(added.out, "Added resource account " + name + ".\n");
  }
  std::string box;
  ASSERT_TRUE(conversion.ReadUntil("Information: ", &box));
  EXPECT_EQ(box,
            "Information: Conversion completed. " + std::to_string(kRecords) + " items converted.");
  EXPECT_EQ(Items().size(), static_cast<std::size_t>(kRecords));
  halvory::Store store(store_path_, halvory::Store::OpenMode::kExisting);
  // Eleven accounts: the one the setup conversion signed in to, plus the ten rooms.
  EXPECT_EQ(store.Accounts().size(), 11u);
}

}  // namespace
