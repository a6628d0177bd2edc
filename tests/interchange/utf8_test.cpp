// The one UTF-8 decoder of the tree, against known byte sequences and
// against utf8proc over every sequence of one and two bytes and every three-byte one that a
// lead byte of three or more starts.
#include "interchange/utf8.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <optional>
#include <string>

namespace testing_interchange {
namespace {

// An expected decoding: code empty means DecodeUtf8 must find no character at the front. length is
// compared only when a code is expected, so rows without one leave it at zero.
struct Sequence {
  const char* what;
  std::string bytes;
  std::optional<char32_t> code;  // nullopt: no character at the front
  std::size_t length = 0;
};

// Rows mark the first and last value of each encoded length and each side of the surrogate range.
// They also cover overlong forms, values past U+10FFFF, bad lead bytes and sequences cut short or
// broken by a non-continuation byte. The row with trailing "xyz" shows that only the front
// character is decoded and that its length excludes what follows.
const Sequence kSequences[] = {
    {"empty", "", std::nullopt},
    {"ASCII", "A", U'A', 1},
    {"NUL", std::string(1, '\0'), U'\0', 1},
    {"DEL", "\x7F", 0x7F, 1},
    {"the first of two bytes", "\xC2\x80", 0x80, 2},
    {"the last of two bytes", "\xDF\xBF", 0x7FF, 2},
    {"the first of three bytes", "\xE0\xA0\x80", 0x800, 3},
    {"the last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
    {"the first after the surrogates", "\xEE\x80\x80", 0xE000, 3},
    {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF, 3},
    {"the first of four bytes", "\xF0\x90\x80\x80", 0x10000, 4},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
    {"only the front character", "\xC3\xA9xyz", 0xE9, 2},
    {"overlong NUL", "\xC0\x80", std::nullopt},
    {"overlong two bytes", "\xC1\xBF", std::nullopt},
    {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
    {"overlong U+07FF", "\xE0\x9F\xBF", std::nullopt},
    {"overlong four bytes", "\xF0\x80\x80\xAF", std::nullopt},
    {"overlong U+FFFF", "\xF0\x8F\xBF\xBF", std::nullopt},
    {"high surrogate", "\xED\xA0\x80", std::nullopt},
    {"low surrogate", "\xED\xBF\xBF", std::nullopt},
    {"U+110000", "\xF4\x90\x80\x80", std::nullopt},
    {"F5 lead byte", "\xF5\x80\x80\x80", std::nullopt},
    {"five bytes", "\xF8\x88\x80\x80\x80", std::nullopt},
    {"FF", "\xFF", std::nullopt},
    {"stray continuation", "\x80", std::nullopt},
    {"cut after one of two", "\xC3", std::nullopt},
    {"cut after two of three", "\xE2\x82", std::nullopt},
    {"cut after three of four", "\xF0\x9F\x98", std::nullopt},
    {"ASCII where a continuation belongs", "\xC3(", std::nullopt},
    {"a lead byte where a continuation belongs", "\xE2\xC2\xA9", std::nullopt},
    {"third byte no continuation", "\xE2\x82(", std::nullopt},
};

TEST(Utf8, KnownSequences) {
  for (const Sequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.what);
    std::optional<interchange::Utf8Char> decoded = interchange::DecodeUtf8(sequence.bytes);
    // ASSERT ends the test at the first disagreement on presence; otherwise a decoded row with no
    // expected code would dereference an empty optional below.
    ASSERT_EQ(decoded.has_value(), sequence.code.has_value());
    if (decoded) {
      EXPECT_EQ(decoded->code, *sequence.code);
      EXPECT_EQ(decoded->length, sequence.length);
    }
  }
}

// What utf8proc, an independent decoder, reads at the front of bytes.
std::optional<interchange::Utf8Char> Reference(const std::string& bytes) {
  // utf8proc_iterate stores the code point here and returns how many bytes it read; a result of
  // zero or less is treated as no character at the front.
  utf8proc_int32_t code = -1;
  utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()),
                       static_cast<utf8proc_ssize_t>(bytes.size()), &code);
  if (length <= 0) return std::nullopt;
  return interchange::Utf8Char{static_cast<char32_t>(code), static_cast<std::size_t>(length)};
}

void ExpectAsTheReference(const std::string& bytes, int& mismatches) {
  std::optional<interchange::Utf8Char> ours = interchange::DecodeUtf8(bytes);
  std::optional<interchange::Utf8Char> theirs = Reference(bytes);
  // Two results agree when both are empty, or when both are present with the same code point and
  // the same length.
  bool same = ours.has_value() == theirs.has_value() &&
              (!ours || (ours->code == theirs->code && ours->length == theirs->length));
  // Every mismatch is counted, but only the first five inputs are printed, which keeps a broken
  // decoder from flooding the output; the total is checked at the end.
  if (!same && ++mismatches <= 5) ADD_FAILURE() << testing::PrintToString(bytes);
}

TEST(Utf8, EveryShortSequenceAndTheEdgesOfFourBytesAsUtf8procReadsThem) {
  int mismatches = 0;
  std::string bytes;
  // Checks 256 single bytes and 65,536 pairs. Triples are added only for the 32 lead bytes from
  // 0xE0 up (32 × 256 × 256 = 2,097,152 inputs), because a lead byte below 0xE0 is settled within
  // two bytes.
  for (unsigned a = 0; a < 256; ++a) {
    ExpectAsTheReference(std::string(1, static_cast<char>(a)), mismatches);
    for (unsigned b = 0; b < 256; ++b) {
      bytes = {static_cast<char>(a), static_cast<char>(b)};
      ExpectAsTheReference(bytes, mismatches);
      // A third byte matters only after the lead byte of three or more.
      for (unsigned c = 0; a >= 0xE0 && c < 256; ++c) {
        bytes = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        ExpectAsTheReference(bytes, mismatches);
      }
    }
  }
  // Four-byte inputs are sampled: each lead byte from 0xF0 to 0xFF with every second byte, while
  // the third and fourth bytes take only values at or just past the continuation range edges. That
  // gives 16 × 256 × 5 × 4 = 81,920 inputs.
  for (unsigned a = 0xF0; a < 0x100; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned c : {0x00u, 0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
        for (unsigned d : {0x00u, 0x80u, 0xBFu, 0xC0u}) {
          bytes = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                   static_cast<char>(d)};
          ExpectAsTheReference(bytes, mismatches);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// ToUtf16 replaces each byte that does not start or finish a valid character with its own U+FFFD.
// A valid four-byte character becomes a surrogate pair. ToUtf8 writes a lone surrogate as the
// three bytes of U+FFFD.
TEST(Utf8, WhatIsNotUtf8BecomesOneReplacementPerByte) {
  EXPECT_EQ(interchange::ToUtf16("a\xE2\x82"
                                 "b"),
            u"a\uFFFD\uFFFDb");
  EXPECT_EQ(interchange::ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(interchange::ToUtf16("\xF0\x9F\x98\x80\xC3\xA9"), u"\U0001F600\u00E9");
  EXPECT_EQ(interchange::ToUtf8(u"\xD83D"), "\xEF\xBF\xBD");
  EXPECT_EQ(interchange::ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

// The encoder copies leading ASCII apart: whatever its length, what follows is encoded whole.
TEST(Utf8, EncodesWhatFollowsARunOfAsciiOfAnyLength) {
  // The run of plain "a" before the non-ASCII text grows from 0 to 9 characters. Whatever its
  // length, é must still become two bytes, the lone high surrogate must become U+FFFD, and the
  // final "z" must follow unchanged.
  for (std::size_t plain = 0; plain <= 9; ++plain) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(interchange::ToUtf8(std::u16string(plain, u'a') + u"\u00E9\xD83Dz"),
              std::string(plain, 'a') + "\xC3\xA9\xEF\xBF\xBDz");
  }
}

// The encoder: each length at its edges, and a surrogate without its partner as U+FFFD.
TEST(Utf8, EncodesEveryLengthAndReplacesLoneSurrogates) {
  // A surrogate counts as paired only when a high one is directly followed by a low one. Each row
  // here breaks that order, at the end, before a letter, alone or reversed, and each broken
  // surrogate gets its own U+FFFD.
  const struct {
    const char* what;
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {"ASCII", u"A\x7F", "A\x7F"},
      {"the first of two bytes", u"\u0080", "\xC2\x80"},
      {"the last of two bytes", u"\u07FF", "\xDF\xBF"},
      {"the first of three bytes", u"\u0800", "\xE0\xA0\x80"},
      {"U+FFFF", u"\uFFFF", "\xEF\xBF\xBF"},
      {"the first of four bytes", u"\U00010000", "\xF0\x90\x80\x80"},
      {"U+10FFFF", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"a high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"a high surrogate before a letter",
       u"\xD83D"
       u"a",
       "\xEF\xBF\xBD"
       "a"},
      {"a lone low surrogate", u"\xDE00", "\xEF\xBF\xBD"},
      {"a low surrogate before a high one", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(interchange::ToUtf8(c.text), c.utf8);
  }
}

}  // namespace
}  // namespace testing_interchange
