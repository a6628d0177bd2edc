/*
 * Drives whole conversions and checks their results through the halvory command. The sample
 * export's JSON listing must match a stored fixture, and its iCalendar export, parsed with
 * libical, must line up component by component with the stored items. A proxy conversion into a
 * resource account first falls back to the user's own calendar, and reaches the resource only
 * after the resource has granted the user access.
 */
#include <gmock/gmock.h>
#include <libical/ical.h>

#include <memory>

#include "tests/support/stand_in_store_fixture.h"

namespace {

using testing::ElementsAre;
using testing_files::ReadFile;

class EndToEnd : public testing_e2e::StoreTest {};

// The name libical gives the component's kind, such as "VEVENT".
std::string ComponentKind(icalcomponent* component) {
  return icalcomponent_kind_to_string(icalcomponent_isa(component));
}

TEST_F(EndToEnd, TheSampleExportArrivesInTheStoreAsExpected) {
  const std::string sample = CopyIn(std::string(MHC_SAMPLES) + "/calendar.txt");
  Convert(sample);
  EXPECT_EQ(ui_.Messages().back(), "Information: Conversion completed. 36 items converted.");

  const auto items = Cli({"items", "--format", "json"});
  ASSERT_EQ(items.exit_code, 0) << items.err;
  EXPECT_EQ(items.out, ReadFile(std::string(MHC_FIXTURES) + "/calendar.items.jsonl"));

  const auto exported = Cli({"export"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  // The deleter frees the parsed tree on every way out of the test, failed assertions included.
  std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> calendar(
      icalparser_parse_string(exported.out.c_str()), icalcomponent_free);
  ASSERT_NE(calendar, nullptr);
  std::vector<std::string> kinds;
  std::vector<std::string> summaries;
  for (icalcomponent* c = icalcomponent_get_first_component(calendar.get(), ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(calendar.get(), ICAL_ANY_COMPONENT)) {
    kinds.push_back(ComponentKind(c));
    // A component without a summary gives a null pointer; it is recorded as empty, which matches
    // value_or("") below.
    summaries.push_back(icalcomponent_get_summary(c) ? icalcomponent_get_summary(c) : "");
  }
  const auto stored = Items();
  // The export must hold one top-level component per stored item, in the same order.
  ASSERT_EQ(kinds.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const std::string& cls = stored[i].class_name;
    // Appointments map to VEVENT and tasks to VTODO; every other class is expected as VJOURNAL.
    EXPECT_EQ(kinds[i], cls == "HV.MESSAGE.APPOINTMENT" ? "VEVENT"
                        : cls == "HV.MESSAGE.TASK"      ? "VTODO"
                                                        : "VJOURNAL");
    EXPECT_EQ(summaries[i], stored[i].subject.value_or(""));
  }
}

TEST_F(EndToEnd, AProxyCalendarReceivesTheItemsOnceAccessIsGranted) {
  const std::string mixed = CopyIn(std::string(MHC_FIXTURES) + "/mixed.txt");
  ASSERT_EQ(Cli({"accounts", "add", "Room 4", "--resource"}).exit_code, 0);

  Convert(mixed, "Room 4");  // no grant yet: the own calendar instead
  EXPECT_THAT(ui_.Messages(),
              ElementsAre("Error: Unable to proxy to Room 4, using root account instead.",
                          "Information: Conversion completed. 5 items converted."));
  EXPECT_EQ(Items().size(), 5u);

  ASSERT_EQ(Cli({"grant", "Room 4", "--to", kUser}).exit_code, 0);
  // Clearing the events leaves only the second run's boxes in Messages.
  ui_.events.clear();
  Convert(mixed, "Room 4");
  EXPECT_THAT(ui_.Messages(), ElementsAre("Information: Conversion completed. 5 items converted."));
  EXPECT_EQ(Items("Room 4").size(), 5u);
  // The user's own calendar still holds only the five items from the first run.
  EXPECT_EQ(Items().size(), 5u);
}

}  // namespace
