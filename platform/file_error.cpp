/*
 * Gives the text for a FileError code. Codes the layer defines itself have fixed texts; every
 * other code is taken to be the system's own and goes to os::ErrorText.
 */
#include "platform/file_error.h"

#include "platform/os_file.h"

namespace platform {

std::string FileErrorText(int code) {
  switch (code) {
    case kErrorFileNotOpen:
      return "File not open";
    case kErrorReadPastEnd:
      return "Read beyond end of file";
    case kErrorSameFile:
      return "The file to write is the file being read";
    case kErrorSymbolicLink:
      return "The name is a symbolic link";
    case kErrorNotRegularFile:
      return "Not a regular file but a named pipe, a device or a socket";
    case kErrorOtherNames:
      return "The file has another name, a hard link";
    case kErrorInUse:
      return "The file is in use by another process";
    case kErrorReplaced:
      return "The file was replaced by another program";
    case kErrorChanged:
      return "The file was changed by another program while it was read";
    case kErrorFolder:
      return "The name is a folder";
    // POSIX errno values and Windows error codes alike end up here.
    default:
      return os::ErrorText(code);
  }
}

}  // namespace platform
