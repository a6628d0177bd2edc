/*
 * Drives whole Convert clicks through EngineTest against the recording fake server, then checks
 * the calls it logged, the items it holds and the window events. Each run folds the export into
 * hvcnvt.cvt next to it, then reads that file line by line and posts one item per record. The
 * tests cover line endings, short lines, errors raised mid-run, failures of the intermediate file
 * and the item count. Expected server logs come from files under MHC_FIXTURES, which the build
 * must define as a folder path.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <regex>

#include "platform/file_error.h"
#include "tests/conversion/engine_fixture.h"
#include "tests/support/system.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_conversion::EngineTest;
using testing_files::ReadFile;

// Reads a named file from the MHC_FIXTURES folder, such as the mixed export or the call log it
// should produce.
std::string Fixture(const std::string& name) {
  return ReadFile(std::string(MHC_FIXTURES) + "/" + name);
}

// Turns each CR LF pair into a lone LF and leaves any lone CR as it is, so the same export can be
// run with other line ends.
std::string WithLfLineEnds(const std::string& crlf) {
  return std::regex_replace(crlf, std::regex("\r\n"), "\n");
}

class Import : public EngineTest {};

TEST_F(Import, AMixedExportGivesTheExpectedCalls) {
  ConvertExport(Fixture("mixed.txt"));
  EXPECT_EQ(server_->LogText(), Fixture("mixed.calls"));
  EXPECT_THAT(ui_.Messages(), ElementsAre("Information: Conversion completed. 5 items converted."));
  EXPECT_EQ(LastEvent(), "Information: Conversion completed. 5 items converted.");
}

TEST_F(Import, AnExportWithLfLineEndsGivesTheSameCalls) {
  ConvertExport(WithLfLineEnds(Fixture("mixed.txt")));
  EXPECT_EQ(server_->LogText(), Fixture("mixed.calls"));
}

// Both the 20-byte line and the empty line after it are skipped without a post, so the count is 1.
// The 21-byte line is posted even though it has no line end. Its year 05 becomes 2005, and a note
// takes the fixed start time 09:00.
TEST_F(Import, ShortLinesAreSkippedAndTwentyOneBytesArePosted) {
  const std::string twenty_one = "\"N\",\"1/2/05\",\"\",\"\",\"\"";
  const std::string twenty = "\"N\",\"1/2/5\",\"\",\"\",\"\"";
  ASSERT_EQ(twenty_one.size(), 21u);
  ASSERT_EQ(twenty.size(), 20u);
  ConvertExport(twenty + "\r\n\r\n" + twenty_one);  // the last line has no line end
  EXPECT_EQ(LastEvent(), "Information: Conversion completed. 1 items converted.");
  ASSERT_EQ(server_->Items().size(), 1u);
  EXPECT_EQ(server_->Items()[0].properties.at("StartDate"), "1/2/2005 09:00");
}

// A line that holds only the SUB byte is skipped as short, and a SUB byte inside a field is kept
// as text. Neither one ends the file, so both records are posted.
TEST_F(Import, ASubByteIsOrdinary) {
  ConvertExport(
      "\"N\",\"1/2/05\",\"\",\"\",\"first\",\"\",\"\"\r\n\x1A\r\n"
      "\"N\",\"1/3/05\",\"\",\"\",\"after \x1A sub\",\"\",\"\"\r\n\x1A");
  EXPECT_EQ(LastEvent(), "Information: Conversion completed. 2 items converted.");
  EXPECT_EQ(server_->Items().at(1).properties.at("subject"), "after \x1A sub");
}

struct Ending {
  const char* name;
  std::string second_record;
  const char* error;
  friend void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }
};

class EndsAtTheRecord : public Import, public testing::WithParamInterface<Ending> {};

// The first record is posted, the second raises an error, and the third is never reached. The
// events show that the busy state is restored to idle before Convert's catch shows the error box.
// Only the three long-lived server objects may still be live afterwards.
TEST_P(EndsAtTheRecord, KeepsEarlierItemsRestoresIdleAndShowsNoCompletion) {
  ConvertExport("\"A\",\"1/2/05\",\"08:00\",\"09:00\",\"kept\",\"\",\"\",\"\"\r\n" +
                GetParam().second_record +
                "\r\n\"N\",\"1/4/05\",\"\",\"\",\"never\",\"\",\"\"\r\n");
  EXPECT_THAT(ui_.events,
              ElementsAre("busy: Removing embedded CR/LF pairs, please wait.", "idle: &Convert",
                          "busy: Converting to Halvory, please wait.", "messages", "idle: &Convert",
                          std::string("error box: ") + GetParam().error));
  ASSERT_EQ(server_->Items().size(), 1u);
  EXPECT_EQ(server_->Items()[0].properties.at("subject"), "kept");
  EXPECT_EQ(server_->LiveObjects(), 3) << "only the session, its account and calendar remain";
}

// The last argument names each instance after its case, for example EndsAtTheRecord/BadYear.
INSTANTIATE_TEST_SUITE_P(
    Import, EndsAtTheRecord,
    testing::Values(Ending{"BadYear", "\"N\",\"1/3/9x\",\"\",\"\",\"bad\",\"\",\"\"",
                           "'9x' is not a valid integer value"},
                    Ending{"EmptyYear", "\"N\",\"1/3/\",\"\",\"\",\"bad\",\"\",\"\"",
                           "'' is not a valid integer value"},
                    Ending{"UnknownKind", "\"X\",\"1/3/05\",\"\",\"\",\"odd\",\"\",\"\"",
                           "Variant does not reference an automation object"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two items exist, so the failing put belongs to the second item. Its start date was set before
// the failing BodyText put, and the item itself stays on the server.
TEST_F(Import, AFailingPutEndsTheRunAndLeavesTheItemToTheServer) {
  server_->FailOn("Item.BodyText", "Body too long.", 1);
  ConvertExport(Fixture("mixed.txt"));
  EXPECT_EQ(LastEvent(), "error box: Body too long");
  ASSERT_EQ(server_->Items().size(), 2u);
  EXPECT_EQ(server_->Items()[1].properties.count("BodyText"), 0u);
  EXPECT_EQ(server_->Items()[1].properties.at("StartDate"), "1/2/2005 09:00");
}

// A failure to create the intermediate file ends the run before anything reaches the server: no
// Messages call is logged, and the count of 0 is shown as an error rather than as a completion. On
// POSIX the symlink's target must stay empty.
TEST_F(Import, AFileFailureIsReportedNotCountedAsZero) {
#ifdef _WIN32
  // A folder where the intermediate file should be: it cannot be created.
  std::filesystem::create_directory(folder_.File("hvcnvt.cvt"));
  ConvertExport(Fixture("mixed.txt"));
  EXPECT_EQ(LastEvent(), "Error: Conversion failed: cannot create hvcnvt.cvt in " + folder_.path() +
                             ": " + platform::FileErrorText(testing_system::kFolderOpened) +
                             ". 0 items converted.");
  EXPECT_THAT(server_->LogText(), Not(HasSubstr("Messages")));
#else
  const std::string elsewhere = folder_.Write("elsewhere", "");
  std::filesystem::create_symlink(elsewhere, folder_.File("hvcnvt.cvt"));
  ConvertExport(Fixture("mixed.txt"));
  EXPECT_EQ(LastEvent(),
            "Error: Conversion failed: hvcnvt.cvt is a symbolic link, which is never written "
            "through. 0 items converted.");
  EXPECT_THAT(server_->LogText(), Not(HasSubstr("Messages")));
  EXPECT_EQ(ReadFile(elsewhere), "");
#endif
}

// By its own name or by a second one, the export itself is never the intermediate file.
TEST_F(Import, TheExportIsNeverWrittenAsTheIntermediateFile) {
  // Each pass removes hvcnvt.cvt first, then makes the export either that same file or a hard link
  // to it. The log is cleared so that only this pass's calls are checked. Both names must still
  // read back as the unchanged export.
  const std::string exported = Fixture("mixed.txt");
  for (const bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "a second name" : "its own name");
    std::filesystem::remove(folder_.File("hvcnvt.cvt"));
    if (second_name) {
      ui_.file_box = folder_.Write("cal.txt", exported);
      std::filesystem::create_hard_link(ui_.file_box, folder_.File("hvcnvt.cvt"));
    } else {
      ui_.file_box = folder_.Write("hvcnvt.cvt", exported);
    }
    server_->ClearLog();
    Convert();
    EXPECT_EQ(LastEvent(),
              "Error: Conversion failed: the export cannot be the intermediate file hvcnvt.cvt. 0 "
              "items converted.");
    EXPECT_THAT(server_->LogText(), Not(HasSubstr("Messages")));
    EXPECT_EQ(ReadFile(folder_.File("hvcnvt.cvt")), exported);
    EXPECT_EQ(ReadFile(ui_.file_box), exported);
  }
}

// 65537 is one more than 65536, so a 16-bit count would wrap around and show 1.
TEST_F(Import, TheCountDoesNotWrap) {
  std::string bytes;
  const std::string record = "\"N\",\"1/2/05\",\"\",\"\",\"n\",\"\",\"\"\r\n";
  bytes.reserve(record.size() * 65537);
  for (int i = 0; i < 65537; ++i) bytes += record;
  ConvertExport(bytes);
  EXPECT_EQ(LastEvent(), "Information: Conversion completed. 65537 items converted.");
}

// A is posted as an appointment with start and end, N as a note with neither an end nor a due
// date, and T as a task whose end time becomes DueDate. BodyText always begins with the
// Originator, Resources and People lines, even when they are empty.
TEST_F(Import, PostingFollowsTheKindTable) {
  ConvertExport(Fixture("mixed.txt"));
  const auto& items = server_->Items();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].class_name, "HV.MESSAGE.APPOINTMENT");
  EXPECT_EQ(items[0].properties.at("StartDate"), "12/31/1997 08:30");
  EXPECT_EQ(items[0].properties.at("EndDate"), "12/31/1997 09:15");
  EXPECT_EQ(items[1].class_name, "HV.MESSAGE.NOTE");
  EXPECT_EQ(items[1].properties.count("EndDate") + items[1].properties.count("DueDate"), 0u);
  EXPECT_EQ(items[1].properties.at("BodyText"),
            "Originator: jsmith\r\nResources: \r\nPeople: \r\n"
            "Trip\r\nBring passport\r\nCall the hotel");
  EXPECT_EQ(items[2].class_name, "HV.MESSAGE.TASK");
  EXPECT_EQ(items[2].properties.at("StartDate"), "1/2/2005 09:00");
  EXPECT_EQ(items[2].properties.at("DueDate"), "1/2/2005 10:00");
  EXPECT_EQ(items[2].properties.count("EndDate"), 0u);
  EXPECT_EQ(items[4].properties.at("BodyText"), "Originator: \r\nResources: \r\nPeople: \r\n");
  for (const auto& item : items) EXPECT_EQ(item.properties.at("OnCalendar"), "true");
}

}  // namespace
