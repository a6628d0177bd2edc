#include "conversion/conversion.h"

namespace conversion {

fieldtyp CurRecord;
platform::ByteFile InputFile;
platform::ByteFile FoldedFile;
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
}

}  // namespace conversion
