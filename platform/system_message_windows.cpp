/*
 * Asks Windows for an error code's text, copies it into a string and frees the system's buffer.
 */
#include <windows.h>

#include "platform/system_message.h"

namespace platform {

std::string SystemMessage(unsigned long code) {
  char* text = nullptr;
  // ALLOCATE_BUFFER makes the system allocate text, which LocalFree then releases.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
  return result;
}

}  // namespace platform
