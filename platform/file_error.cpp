#include "platform/file_error.h"

#include <cstring>

namespace platform {
namespace {
thread_local int pending = 0;
}

void RecordFileError(int code) { pending = code; }
void ClearFileError() { pending = 0; }

int PendingFileError() { return pending; }

int TakeFileError() {
  int code = pending;
  pending = 0;
  return code;
}

std::string FileErrorText(int code) {
  switch (code) {
    case kErrorFileNotOpen:
      return "File not open";
    case kErrorReadPastEnd:
      return "Read beyond end of file";
    default: {
      char buffer[256];
      // The GNU strerror_r returns the text, which may not be in buffer.
      return strerror_r(code, buffer, sizeof buffer);
    }
  }
}

}  // namespace platform
