/*
 * Converts between UTF-16 and UTF-8 with a single strict decoder. Invalid input becomes U+FFFD
 * rather than an error, so each direction yields well-formed output. DecodeUtf8 reads one
 * character at a time, and ToUtf16 walks the bytes with it. ToUtf8 copies a leading ASCII run in
 * bulk, then encodes the rest unit by unit, joining surrogate pairs before AppendUtf8.
 */
#include "interchange/utf8.h"

#include <cstdint>
#include <cstring>

namespace interchange {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// Expects a scalar value up to U+10FFFF; U+00E9 gives 0xC0|(0xE9>>6)=0xC3, then
// 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// U+1F600 less 0x10000 is 0xF600, giving 0xD800+0x3D=0xD83D and 0xDC00+0x200=0xDE00.
void AppendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

}  // namespace

std::optional<Utf8Char> DecodeUtf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto byte = static_cast<unsigned char>(text[0]);
  // 0xC0 and 0xC1 can only start overlong forms, and 0xF5 and above would pass U+10FFFF;
  // continuation bytes 0x80–0xBF also get length 0.
  std::size_t length = byte < 0x80                   ? 1
                       : byte >= 0xC2 && byte < 0xE0 ? 2
                       : byte >= 0xE0 && byte < 0xF0 ? 3
                       : byte >= 0xF0 && byte < 0xF5 ? 4
                                                     : 0;
  if (length == 0 || length > text.size()) return std::nullopt;
  // The lead byte keeps 0x1F, 0x0F or 0x07 of its bits for lengths 2, 3 and 4.
  char32_t code = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[k]);
    // A cut sequence fails the whole character; callers replace only its lead byte and re-examine
    // the next.
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
  if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
      (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
    return std::nullopt;
  }
  return Utf8Char{code, length};
}

std::string ToUtf8(std::u16string_view text) {
  // Every text a put sends passes here; its leading ASCII (often all of it) is copied as it is.
  std::size_t ascii = 0;
  // Each 16-bit lane of the mask flags a unit of 0x80 or more, so four units are tested at once
  // whatever the byte order; memcpy avoids an unaligned read.
  for (std::uint64_t units; ascii + 4 <= text.size(); ascii += 4) {
    std::memcpy(&units, text.data() + ascii, sizeof units);
    if (units & 0xFF80FF80FF80FF80ull) break;
  }
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  const char16_t* from = text.data();
  char* to = out.data();
  for (std::size_t i = 0; i < ascii; ++i) to[i] = static_cast<char>(from[i]);
  if (ascii == text.size()) return out;
  // Each remaining unit needs at most three bytes, and a surrogate pair takes four for two units.
  out.reserve(text.size() + (text.size() - ascii) * 2);
  for (std::size_t i = ascii; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      char32_t low = text[++i];
      // D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::optional<Utf8Char> next = DecodeUtf8(text.substr(i))) {
      AppendUtf16(out, next->code);
      i += next->length;
    } else {
      // One replacement per byte that cannot begin a character.
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
    }
  }
  return out;
}

}  // namespace interchange
