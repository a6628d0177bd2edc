// Read failures of the intermediate file, made by the system call itself: this program is
// linked with read() wrapped, so a chosen read of a chosen file fails with EIO.
#include <gmock/gmock.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_error.h"
#include "platform/text_reader.h"
#include "tests/conversion/engine_fixture.h"

namespace {

// Reads of files whose name ends in this suffix fail from the given read on (counting from 1).
std::string failing_suffix;
int failing_read = 0;
int reads_seen = 0;

bool IsFailingFile(int fd) {
  if (failing_suffix.empty()) return false;
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length > 0 &&
         std::string_view(target, static_cast<std::size_t>(length)).ends_with(failing_suffix);
}

}  // namespace

extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (IsFailingFile(fd) && ++reads_seen >= failing_read) {
    errno = EIO;
    return -1;
  }
  return __real_read(fd, buffer, size);
}

namespace {

// The reader fills 64 KiB at a time: a line of this length ends with the first fill.
constexpr std::size_t kFill = 1 << 16;

class ReadFailure : public testing_conversion::EngineTest {
 protected:
  void FailFromRead(const std::string& suffix, int read) {
    failing_suffix = suffix;
    failing_read = read;
    reads_seen = 0;
  }
  void TearDown() override {
    failing_suffix.clear();
    EngineTest::TearDown();
  }
};

// A record whose CR is the last byte of the first fill, then one more record.
constexpr std::string_view kHead = "\"N\",\"1/2/05\",\"\",\"\",\"";
constexpr std::string_view kTail = "\",\"me\",\"\"\r";
const std::string kFirstSubject(kFill - kHead.size() - kTail.size(), 's');

std::string CrAtTheEdgeOfTheFirstFill() {
  return std::string(kHead) + kFirstSubject + std::string(kTail) +
         "\n\"N\",\"1/3/05\",\"\",\"\",\"second\",\"me\",\"\"\r\n";
}

TEST_F(ReadFailure, ACrAtTheEdgeKeepsItsLineWholeAndTheFailureEndsTheFile) {
  const std::string bytes = CrAtTheEdgeOfTheFirstFill();
  ASSERT_EQ(bytes[kFill - 1], '\r');
  const std::string path = folder_.Write("lines.cvt", bytes);
  FailFromRead("/lines.cvt", 2);  // the refill that looks for the LF
  platform::TextReader reader;
  ASSERT_EQ(reader.Open(path).code(), 0);
  std::string line;
  ASSERT_FALSE(reader.AtEnd());
  EXPECT_TRUE(reader.ReadLine(line)) << "the line ended at its CR: it is whole";
  EXPECT_EQ(line, bytes.substr(0, kFill - 1));
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.Failure().code(), EIO);
  reader.Close();
}

TEST_F(ReadFailure, ALineCutShortIsReportedAsSuch) {
  const std::string path = folder_.Write("lines.cvt", std::string(kFill + 10, 'x'));
  FailFromRead("/lines.cvt", 2);
  platform::TextReader reader;
  ASSERT_EQ(reader.Open(path).code(), 0);
  std::string line;
  EXPECT_FALSE(reader.ReadLine(line));
  EXPECT_EQ(line.size(), kFill) << "the bytes read before the failure";
  EXPECT_TRUE(reader.AtEnd());
  reader.Close();
}

TEST_F(ReadFailure, TheImportPostsTheWholeRecordThenStopsAndSaysWhy) {
  FailFromRead("/hvcnvt.cvt", 2);
  ConvertExport(CrAtTheEdgeOfTheFirstFill());
  EXPECT_EQ(LastEvent(), "Error: Conversion failed: cannot read hvcnvt.cvt in " + folder_.path() +
                             ": Input/output error. 1 items converted.");
  ASSERT_EQ(server_->Items().size(), 1u);
  EXPECT_EQ(server_->Items()[0].properties.at("subject"), kFirstSubject);
}

TEST_F(ReadFailure, AFailureInTheFirstReadPostsNothing) {
  FailFromRead("/hvcnvt.cvt", 1);
  ConvertExport(CrAtTheEdgeOfTheFirstFill());
  EXPECT_EQ(LastEvent(), "Error: Conversion failed: cannot read hvcnvt.cvt in " + folder_.path() +
                             ": Input/output error. 0 items converted.");
  EXPECT_TRUE(server_->Items().empty());
}

TEST_F(ReadFailure, AFailureReadingTheExportNamesTheExportAndPostsNothing) {
  FailFromRead("/cal.txt", 1);
  ConvertExport(CrAtTheEdgeOfTheFirstFill());
  EXPECT_EQ(LastEvent(),
            "Error: Conversion failed: cannot read the export: Input/output error. 0 items "
            "converted.");
  EXPECT_TRUE(server_->Items().empty());
}

// What a run that only checks counts: every record line, checked rather than posted.
class CountingHooks final : public conversion::RecordHooks {
 public:
  void Begin(const conversion::RunResult&) override {}
  bool TakeLine(std::string_view, bool) override { return true; }
  bool Post(conversion::ProgramState&) override { return true; }
  bool Failed(const conversion::fieldtyp&, const std::exception&) override { return false; }
};

// A run that only checks reads the export through the fold, a block at a time: a read that fails
// there ends it as it ends a run, naming the export, and the line it cut short is not counted.
TEST_F(ReadFailure, ARunThatOnlyChecksStopsWhereTheExportCouldNotBeReadAndSaysWhy) {
  const std::string record = "\"N\",\"1/2/05\",\"\",\"\",\"a note\",\"me\",\"\"\r\n";
  const std::size_t block = platform::ByteFile::kBlockSize;
  // The first block ends inside a record, before its CR.
  ASSERT_GT(block % record.size(), 0u);
  ASSERT_LT(block % record.size(), record.size() - 2);
  std::string bytes;
  while (bytes.size() < 2 * block) bytes += record;
  ui_.file_box = folder_.Write("cal.txt", bytes);
  FailFromRead("/cal.txt", 2);
  CountingHooks hooks;
  const conversion::RunResult result = conversion::CheckFile(*state_, ui_, hooks);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.items, block / record.size());
  EXPECT_EQ(LastEvent(), "Error: Conversion failed: cannot read the export: Input/output error. " +
                             std::to_string(block / record.size()) + " items converted.");
  EXPECT_TRUE(server_->Items().empty());
}

}  // namespace
