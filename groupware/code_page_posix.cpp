#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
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
      handle_ = to_wide_ ? iconv_open(kWideCharset, codeset) : iconv_open(codeset, kWideCharset);
    }
    if (handle_ != kInvalid) iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    return handle_;
  }

 private:
  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
  void Close() {
    if (handle_ != kInvalid) iconv_close(handle_);
    handle_ = kInvalid;
  }
  bool to_wide_;
  std::string codeset_;
  iconv_t handle_ = kInvalid;
};

thread_local Converter to_wide_converter(true);
thread_local Converter from_wide_converter(false);

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

std::u16string ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  iconv_t cd = to_wide_converter.Get();
  if (cd == kNoConverter) {
    for (unsigned char byte : text) out.push_back(byte);
    return out;
  }
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char16_t buffer[1024];
  while (in_left > 0) {
    char* out_ptr = reinterpret_cast<char*>(buffer);
    std::size_t out_left = sizeof buffer;
    std::size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    int error = errno;
    out.append(buffer, (sizeof buffer - out_left) / sizeof(char16_t));
    if (rc != static_cast<std::size_t>(-1) || in_left == 0 || error == E2BIG) continue;
    // An invalid or cut-off sequence: keep the byte as the character of its value.
    out.push_back(static_cast<unsigned char>(*in));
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
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  std::size_t in_left = text.size() * sizeof(char16_t);
  char buffer[4096];
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    std::size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    int error = errno;
    out.append(buffer, sizeof buffer - out_left);
    if (rc != static_cast<std::size_t>(-1) || in_left == 0 || error == E2BIG) continue;
    out.push_back('?');
    // Skip the character: both halves of a surrogate pair, or one unit.
    char16_t unit;
    std::memcpy(&unit, in, sizeof unit);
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
