#include "conversion/conversion.h"

namespace conversion {

fieldtyp CurRecord;
platform::ByteFile InputFile;
platform::ByteFile FoldedFile;
platform::FileHold FoldedFileHold;
groupware::Variant Session;
groupware::Variant RootAcct;
groupware::Variant ProxyAcct;
groupware::Variant CalendarFolder;
std::string ProgramDir;

void ReleaseProgramState() {
  ProgramDir = std::string();
  CalendarFolder.Clear();
  ProxyAcct.Clear();
  RootAcct.Clear();
  Session.Clear();
  CurRecord = fieldtyp();
  FoldedFileHold.Release();
}

}  // namespace conversion
