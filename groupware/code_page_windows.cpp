#include <windows.h>

#include <climits>
#include <string>

#include "groupware/code_page.h"

namespace groupware {
namespace {

int Narrow(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

// One character of the code page at text[at]: its bytes, as the system splits them.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  if (at + 1 < text.size() && IsDBCSLeadByte(static_cast<BYTE>(text[at]))) return 2;
  return 1;
}

}  // namespace

std::u16string ToWide(std::string_view text) {
  std::u16string out;
  if (text.empty()) return out;
  // The whole text at once while it is valid; cut into blocks only so that sizes fit an int.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t block = static_cast<std::size_t>(Narrow(text.size() - at));
    // Do not split a double-byte character between two blocks.
    if (at + block < text.size()) {
      std::size_t end = at;
      while (end < at + block) end += CharacterLength(text, end);
      if (end > at + block) end -= 2;
      block = end - at;
    }
    const char* bytes = text.data() + at;
    int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, Narrow(block), nullptr, 0);
    if (wide > 0) {
      std::size_t old_size = out.size();
      out.resize(old_size + static_cast<std::size_t>(wide));
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, Narrow(block),
                          reinterpret_cast<wchar_t*>(out.data() + old_size), wide);
      at += block;
      continue;
    }
    // Some character of the block does not decode: a character at a time, and a byte that is
    // no character stands for the character of its value, so no byte is lost.
    const std::size_t stop = at + block;
    while (at < stop) {
      const std::size_t length = CharacterLength(text, at);
      wchar_t unit[2];
      int got = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data() + at,
                                    static_cast<int>(length), unit, 2);
      if (got > 0) {
        out.append(reinterpret_cast<const char16_t*>(unit), static_cast<std::size_t>(got));
        at += length;
      } else {
        out.push_back(static_cast<unsigned char>(text[at]));
        ++at;
      }
    }
  }
  return out;
}

std::string FromWide(std::u16string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t block = static_cast<std::size_t>(Narrow(text.size() - at));
    // Keep a surrogate pair within one block.
    if (at + block < text.size() && text[at + block - 1] >= 0xD800 &&
        text[at + block - 1] < 0xDC00) {
      --block;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data() + at);
    // No best-fit look-alikes: a character the code page cannot hold becomes the default '?'.
    int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, Narrow(block), nullptr, 0,
                                    nullptr, nullptr);
    if (bytes > 0) {
      std::size_t old_size = out.size();
      out.resize(old_size + static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, Narrow(block), out.data() + old_size,
                          bytes, nullptr, nullptr);
    }
    at += block;
  }
  return out;
}

}  // namespace groupware
