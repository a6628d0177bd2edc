#include <windows.h>

#include <climits>
#include <string>
#include <system_error>

#include "groupware/code_page.h"

namespace groupware {
namespace {

int Narrow(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

// A conversion the system refused: raised, never an empty text in its place.
[[noreturn]] void Fail(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// The flags each direction may use in a code page. UTF-8 (65001) and GB 18030 take no
// WC_NO_BEST_FIT_CHARS (and no default character); the ISO 2022 and UTF-7 pages take no flags
// at all: passing them fails with ERROR_INVALID_FLAGS.
bool TakesNoFlags(UINT code_page) {
  return code_page == CP_UTF7 || code_page == 42 || (code_page >= 50220 && code_page <= 50229) ||
         (code_page >= 57002 && code_page <= 57011);
}
DWORD ToWideFlags(UINT code_page) { return TakesNoFlags(code_page) ? 0 : MB_ERR_INVALID_CHARS; }
DWORD FromWideFlags(UINT code_page) {
  if (TakesNoFlags(code_page) || code_page == CP_UTF8 || code_page == 54936) return 0;
  // No best-fit look-alikes: a character the code page cannot hold becomes the default '?'.
  return WC_NO_BEST_FIT_CHARS;
}

// The longest character of the code page, in bytes: 1, 2 for a double-byte page, 4 for UTF-8.
std::size_t LongestCharacter(UINT code_page) {
  CPINFO info{};
  return GetCPInfo(code_page, &info) && info.MaxCharSize > 0 ? info.MaxCharSize : 1;
}

// How many bytes of text, from at, make whole characters and fit an int: the cut never falls
// inside a character.
std::size_t WholeBlock(std::string_view text, std::size_t at, UINT code_page) {
  std::size_t end = at + static_cast<std::size_t>(Narrow(text.size() - at));
  if (end == text.size()) return end - at;
  if (code_page == CP_UTF8) {
    while (end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  } else if (LongestCharacter(code_page) == 2) {
    std::size_t cut = at;
    while (cut < end) {
      cut += IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[cut])) ? 2 : 1;
    }
    if (cut > end) end = cut - 2;
  }
  return end - at;
}

// Converts bytes that are whole characters; 0 when some of them are no character.
int Decode(UINT code_page, const char* bytes, int length, char16_t* out, int room) {
  return MultiByteToWideChar(code_page, ToWideFlags(code_page), bytes, length,
                             reinterpret_cast<wchar_t*>(out), room);
}

}  // namespace

std::u16string ToWide(std::string_view text) {
  const UINT code_page = GetACP();
  std::u16string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // The whole text at once while it is valid; cut into blocks only so that sizes fit an int.
    const std::size_t block = WholeBlock(text, at, code_page);
    const char* bytes = text.data() + at;
    const int wide = Decode(code_page, bytes, Narrow(block), nullptr, 0);
    if (wide > 0) {
      const std::size_t old_size = out.size();
      out.resize(old_size + static_cast<std::size_t>(wide));
      if (Decode(code_page, bytes, Narrow(block), out.data() + old_size, wide) != wide) {
        Fail("code page conversion to wide text");
      }
      at += block;
      continue;
    }
    if (GetLastError() != ERROR_NO_UNICODE_TRANSLATION) Fail("code page conversion to wide text");
    // Some character of the block does not decode: a character at a time, the shortest run of
    // bytes that decodes, and a byte that starts none stands for the character of its value,
    // so no byte is lost.
    const std::size_t stop = at + block;
    const std::size_t longest = LongestCharacter(code_page);
    while (at < stop) {
      char16_t unit[2];
      int got = 0;
      std::size_t length = 1;
      for (; length <= longest && at + length <= stop; ++length) {
        got = Decode(code_page, text.data() + at, static_cast<int>(length), unit, 2);
        if (got > 0) break;
      }
      if (got > 0) {
        out.append(unit, static_cast<std::size_t>(got));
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
  const UINT code_page = GetACP();
  // A lone surrogate is no character: it becomes '?', as a character the code page lacks does
  // (UTF-8 would otherwise carry U+FFFD, or refuse the whole text).
  std::u16string whole(text);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const bool high = whole[i] >= 0xD800 && whole[i] < 0xDC00;
    const bool low = whole[i] >= 0xDC00 && whole[i] < 0xE000;
    if (high && i + 1 < whole.size() && whole[i + 1] >= 0xDC00 && whole[i + 1] < 0xE000) {
      ++i;
    } else if (high || low) {
      whole[i] = u'?';
    }
  }
  std::string out;
  std::size_t at = 0;
  while (at < whole.size()) {
    std::size_t block = static_cast<std::size_t>(Narrow(whole.size() - at));
    // Keep a surrogate pair within one block.
    if (at + block < whole.size() && whole[at + block - 1] >= 0xD800 &&
        whole[at + block - 1] < 0xDC00) {
      --block;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(whole.data() + at);
    const DWORD flags = FromWideFlags(code_page);
    const int bytes =
        WideCharToMultiByte(code_page, flags, wide, Narrow(block), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) Fail("wide text conversion to the code page");
    const std::size_t old_size = out.size();
    out.resize(old_size + static_cast<std::size_t>(bytes));
    if (WideCharToMultiByte(code_page, flags, wide, Narrow(block), out.data() + old_size, bytes,
                            nullptr, nullptr) != bytes) {
      Fail("wide text conversion to the code page");
    }
    at += block;
  }
  return out;
}

}  // namespace groupware
