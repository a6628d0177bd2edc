#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "groupware/code_page.h"

namespace groupware {
namespace {

constexpr const char* kWideCharset =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One converter per direction and thread, opened again only when the locale's code page changes.
class Converter {
 public:
  Converter(bool to_wide) : to_wide_(to_wide) {}
  ~Converter() { Close(); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  iconv_t Get() {
    const char* codeset = nl_langinfo(CODESET);
    if (handle_ == kInvalid || codeset_ != codeset) {
      Close();
      codeset_ = codeset;
      // A locale that names no character set (C, POSIX: cron, services, containers) reads only
      // ASCII; the code page there is the one exports are written in, Windows-1252.
      windows_1252_ = NamesNoCharset(codeset_);
      const char* charset = windows_1252_ ? "CP1252" : codeset;
      handle_ = to_wide_ ? iconv_open(kWideCharset, charset) : iconv_open(charset, kWideCharset);
      ascii_compatible_ = windows_1252_ || AsciiCompatible(codeset_);
      utf8_ = codeset_ == "UTF-8";
    }
    return handle_;
  }

  // The converter in its initial state, for a text that needs it: a reset costs more than
  // widening a short ASCII text, so texts that are ASCII alone never pay it.
  iconv_t Started() {
    if (handle_ != kInvalid) iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    return handle_;
  }

  // The code page of the last Get is UTF-8.
  [[nodiscard]] bool utf8() const { return utf8_; }

  // The code page of the last Get is Windows-1252, standing in for a locale's plain ASCII.
  [[nodiscard]] bool windows_1252() const { return windows_1252_; }

  // Characters 0 to 127 are the bytes of the same values in the code page of the last Get, so
  // a run of them needs no converter.
  [[nodiscard]] bool ascii_compatible() const { return ascii_compatible_; }

 private:
  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
  void Close() {
    if (handle_ != kInvalid) iconv_close(handle_);
    handle_ = kInvalid;
  }
  // The names C libraries give the plain ASCII of the C and POSIX locales.
  static bool NamesNoCharset(const std::string& codeset) {
    return codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII";
  }
  // The code pages known to keep ASCII as it is (and stateless, so a run can be left out of
  // the converter's input); any other goes through the converter whole.
  static bool AsciiCompatible(const std::string& codeset) {
    static constexpr const char* kPrefixes[] = {"ANSI_X3.4-1968", "UTF-8", "ISO-8859-",
                                                "CP125",          "KOI8-", "EUC-"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&codeset](const char* prefix) { return codeset.rfind(prefix, 0) == 0; });
  }

  bool to_wide_;
  std::string codeset_;
  iconv_t handle_ = kInvalid;
  bool ascii_compatible_ = false;
  bool utf8_ = false;
  bool windows_1252_ = false;
};

thread_local Converter to_wide_converter(true);
thread_local Converter from_wide_converter(false);

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The character a byte that the locale cannot read stands for. Exports are written on Windows,
// so in a UTF-8 locale it is the byte's Windows-1252 character; a byte that code page leaves
// unassigned, or any byte in another locale, is the character of its value.
char16_t Unreadable(unsigned char byte, bool utf8) {
  if (utf8 && byte >= 0x80) {
    struct Windows1252 {
      iconv_t cd = iconv_open(kWideCharset, "CP1252");
      ~Windows1252() {
        if (cd != kNoConverter) iconv_close(cd);
      }
    };
    static thread_local Windows1252 converter;
    const iconv_t windows_1252 = converter.cd;
    if (windows_1252 != kNoConverter) {
      char in_byte = static_cast<char>(byte);
      char* in = &in_byte;
      std::size_t in_left = 1;
      char16_t unit = 0;
      char* out = reinterpret_cast<char*>(&unit);
      std::size_t out_left = sizeof unit;
      if (iconv(windows_1252, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1) &&
          out_left == 0) {
        return unit;
      }
      iconv(windows_1252, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return byte;
}

// The length of the leading run of ASCII bytes, eight at a time.
std::size_t AsciiRun(std::string_view text) {
  std::size_t n = 0;
  for (std::uint64_t block; n + sizeof block <= text.size(); n += sizeof block) {
    std::memcpy(&block, text.data() + n, sizeof block);
    if (block & 0x8080808080808080ull) break;
  }
  while (n < text.size() && static_cast<unsigned char>(text[n]) < 0x80) ++n;
  return n;
}

}  // namespace

std::u16string ToWide(std::string_view text) {
  iconv_t cd = to_wide_converter.Get();
  // The ASCII a text starts with (often all of it) is widened as it is.
  const std::size_t plain = cd == kNoConverter                     ? text.size()
                            : to_wide_converter.ascii_compatible() ? AsciiRun(text)
                                                                   : 0;
  std::u16string out(plain, u'\0');
  const char* from = text.data();
  char16_t* to = out.data();
  for (std::size_t i = 0; i < plain; ++i) to[i] = static_cast<unsigned char>(from[i]);
  if (plain == text.size()) return out;
  cd = to_wide_converter.Started();
  out.reserve(text.size());
  char* in = const_cast<char*>(text.data()) + plain;
  std::size_t in_left = text.size() - plain;
  char16_t buffer[1024];
  while (in_left > 0) {
    char* out_ptr = reinterpret_cast<char*>(buffer);
    std::size_t out_left = sizeof buffer;
    std::size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    int error = errno;
    out.append(buffer, (sizeof buffer - out_left) / sizeof(char16_t));
    if (rc != static_cast<std::size_t>(-1) || in_left == 0 || error == E2BIG) continue;
    // An invalid or cut-off sequence: the byte stands for a character of its own.
    out.push_back(Unreadable(static_cast<unsigned char>(*in), to_wide_converter.utf8()));
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string FromWide(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  iconv_t cd = from_wide_converter.Get();
  if (cd == kNoConverter) {
    for (char16_t unit : text) out.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
    return out;
  }
  std::size_t plain = 0;
  if (from_wide_converter.ascii_compatible()) {
    while (plain < text.size() && text[plain] < 0x80)
      out.push_back(static_cast<char>(text[plain++]));
    if (plain == text.size()) return out;
  }
  cd = from_wide_converter.Started();
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data() + plain));
  std::size_t in_left = (text.size() - plain) * sizeof(char16_t);
  char buffer[4096];
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    std::size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    int error = errno;
    out.append(buffer, sizeof buffer - out_left);
    if (rc != static_cast<std::size_t>(-1) || in_left == 0 || error == E2BIG) continue;
    // The five bytes Windows-1252 leaves unassigned were read as the characters of their values.
    char16_t unit;
    std::memcpy(&unit, in, sizeof unit);
    const bool unassigned =
        from_wide_converter.windows_1252() &&
        (unit == 0x81 || unit == 0x8D || unit == 0x8F || unit == 0x90 || unit == 0x9D);
    out.push_back(unassigned ? static_cast<char>(unit) : '?');
    // Skip the character: both halves of a surrogate pair, or one unit.
    std::size_t skip = sizeof(char16_t);
    if (unit >= 0xD800 && unit < 0xDC00 && in_left >= 2 * sizeof(char16_t)) {
      char16_t next;
      std::memcpy(&next, in + sizeof(char16_t), sizeof next);
      if (next >= 0xDC00 && next < 0xE000) skip *= 2;
    }
    skip = std::min(skip, in_left);
    in += skip;
    in_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace groupware
