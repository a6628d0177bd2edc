// Arbitrary status codes and UTF-16 descriptions as a component's failure. The text the user
// reads never ends in a blank, a control character or a full stop, keeps the start of the
// description, and without a description is the system's text or "OLE error XXXXXXXX".
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "groupware/automation_error.h"
#include "groupware/code_page.h"

namespace {

namespace hr = groupware::hr;
using groupware::HResult;

// Codes that have a system text, for the fuzzer to reach without guessing 32 bits.
constexpr HResult kKnownCodes[] = {
    hr::kOk,
    hr::kFail,
    hr::kNotImplemented,
    hr::kInvalidArg,
    hr::kUnknownName,
    hr::kMemberNotFound,
    hr::kException,
    hr::kTypeMismatch,
    hr::kBadParamCount,
    hr::kInvalidClassString,
    hr::kNotInitialized,
};
constexpr std::size_t kKnownCount = sizeof kKnownCodes / sizeof kKnownCodes[0];

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// What a reader sees: the characters before the first NUL.
std::u16string_view Shown(std::u16string_view description) {
  return description.substr(0, description.find(u'\0'));
}

bool TrimsToNothing(std::u16string_view description) {
  for (char16_t c : Shown(description)) {
    if (c != u' ' && c != u'.' && !IsControl(c)) return false;
  }
  return true;
}

// The last character of 8-bit text in the locale's code set: UTF-8, or one byte a character
// (the C locale's is Windows-1252, where 0x80 to 0x9F are mostly printable).
char32_t LastCharacter(std::string_view text, bool utf8) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = text.size() - 1;
  if (!utf8) return groupware::ToWide(text.substr(i))[0];
  if (byte(i) < 0x80) return byte(i);
  std::size_t lead = i;
  while (lead > 0 && i - lead < 3 && (byte(lead) & 0xC0) == 0x80) --lead;
  const std::size_t length = i - lead + 1;
  char32_t c = byte(lead) & (0xFF >> (length + 1));
  for (std::size_t k = lead + 1; k <= i; ++k) c = (c << 6) | (byte(k) & 0x3F);
  return c;
}

bool IsUpperHex(std::string_view text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: the locale's code set (bit 7) and whether a known code is used (bits 0-6).
  const bool utf8 = data[0] & 0x80;
  std::setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C");
  const std::size_t choice = data[0] & 0x7F;
  ++data;
  --size;
  HResult code = 0;
  if (choice < kKnownCount) {
    code = kKnownCodes[choice];
  } else {
    if (size < 4) return 0;
    std::uint32_t bits;
    std::memcpy(&bits, data, 4);
    code = static_cast<HResult>(bits);
    data += 4;
    size -= 4;
  }
  std::u16string description(size / 2, u'\0');
  std::memcpy(description.data(), data, description.size() * 2);

  const groupware::AutomationError error = groupware::ComponentError(code, description);
  const std::string text = error.what();
  MHC_CHECK(error.code() == code, "code", text);
  MHC_CHECK(!text.empty(), "empty text", text);
  const char32_t last = LastCharacter(text, utf8);
  MHC_CHECK(last != U' ' && last != U'.' && !IsControl(last),
            "text ends in a blank, a control "
            "character or a full stop",
            text);

  if (TrimsToNothing(description)) {
    const std::string system = groupware::SystemErrorText(code);
    if (!system.empty()) {
      MHC_CHECK(text == system, "system text", text);
    } else {
      MHC_CHECK(text.size() == 18 && text.starts_with("OLE error ") &&
                    IsUpperHex(text.substr(10)) &&
                    std::stoul(text.substr(10), nullptr, 16) == static_cast<std::uint32_t>(code),
                "OLE error text", text);
    }
  } else {
    MHC_CHECK(groupware::FromWide(Shown(description)).starts_with(text),
              "text is the start of the description", text);
  }
  return 0;
}
