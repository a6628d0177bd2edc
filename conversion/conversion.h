// The conversion engine's record type, marker byte and the program's state: what lives from
// start-up to shut-down and is shared by the steps of a run. The window owns one ProgramState;
// every step works on the one it is given.
#pragma once

#include <string>

#include "groupware/variant.h"
#include "platform/byte_file.h"

namespace conversion {

// Stands for a line break inside a quoted field of the folded export.
inline constexpr char BreakMark = '\xFE';

// The intermediate file, written next to the export and left there.
inline constexpr char kFoldedFileName[] = "hvcnvt.cvt";
// The groupware server's class identifier, from which every run creates its session.
inline constexpr char kSessionClassId[] = "TarvikGroupWareSession";

// One parsed export record.
struct fieldtyp {
  char Kind = 0;
  std::string Date;
  std::string StartTime;
  std::string EndTime;
  std::string Subject;
  std::string Originator;
  std::string People;
  std::string Resources;
  std::string Notes;
};

class ProgramState {
 public:
  ProgramState() = default;
  // Releases the state in shut-down order: ProgramDir, CalendarFolder, ProxyAcct, RootAcct,
  // Session, then CurRecord; then the files. It must go before the automation library does.
  ~ProgramState();
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  std::string ProgramDir;  // empty until a run has passed its login
  groupware::Variant Session;
  groupware::Variant RootAcct;
  groupware::Variant ProxyAcct;
  groupware::Variant CalendarFolder;
  fieldtyp CurRecord;
  platform::ByteFile InputFile;
  platform::ByteFile FoldedFile;
};

}  // namespace conversion
