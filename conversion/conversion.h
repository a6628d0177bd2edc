// The conversion engine's record type, marker byte and program-wide state. The state lives
// from start-up to shut-down and is shared by the steps of a run, as the window's module owns it.
#pragma once

#include <string>

#include "groupware/variant.h"
#include "platform/byte_file.h"

namespace conversion {

// Stands for a line break inside a quoted field of the folded export.
inline constexpr char BreakMark = '\xFE';

// The intermediate file, written next to the export and left there.
inline constexpr char kFoldedFileName[] = "hvcnvt.cvt";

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

extern fieldtyp CurRecord;
extern platform::ByteFile InputFile;
extern platform::ByteFile FoldedFile;
// Keeps the intermediate file this run's own from its creation to the import's close, so that a
// second run in the same folder cannot write it meanwhile.
extern platform::FileHold FoldedFileHold;
extern groupware::Variant Session;
extern groupware::Variant RootAcct;
extern groupware::Variant ProxyAcct;
extern groupware::Variant CalendarFolder;
extern std::string ProgramDir;

// Releases the state in shut-down order: ProgramDir, CalendarFolder, ProxyAcct, RootAcct,
// Session, then CurRecord; and lets go of the intermediate file.
void ReleaseProgramState();

}  // namespace conversion
