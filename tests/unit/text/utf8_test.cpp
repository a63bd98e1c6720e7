/*
 * Checks the UTF-8 helpers against fixed byte strings. In the cases below, strict and generalised
 * validation differ only on the surrogates U+D800 to U+DFFF. The replacing decoder puts one U+FFFD
 * per maximal ill-formed subpart, and encoding and decoding round-trip at each length boundary.
 * Broken input never moves an index past the end, and the per-index helpers give either a length
 * or nothing.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// U+FFFD in UTF-8, the bytes that each replacement adds.
const std::string kFFFD = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct ValidityCase {
  std::string bytes;
  bool strict;
  bool generalised;
};

// The longer strings exceed eight bytes so they reach the word-wise ASCII scan; in "abcdefgh\xC3"
// the cut lead byte comes right after a full word and is left to the byte loop.
TEST(Utf8, StrictAndGeneralisedValidity) {
  const std::vector<ValidityCase> cases = {
      {"", true, true},
      {"plain ascii text, long enough for the word-wise scan", true, true},
      {"\x7F", true, true},
      {"\xC3\xA9", true, true},          // U+00E9
      {"\xE2\x82\xAC", true, true},      // U+20AC
      {"\xF0\x9F\x98\x80", true, true},  // U+1F600
      {"\xF4\x8F\xBF\xBF", true, true},  // U+10FFFF
      {"\xED\x9F\xBF", true, true},      // U+D7FF, last before the surrogates
      {"\xED\xA0\x80", false, true},     // U+D800
      {"\xED\xBF\xBF", false, true},     // U+DFFF
      {"\xC0\xAF", false, false},        // overlong '/'
      {"\xC1\xBF", false, false},
      {"\xE0\x9F\xBF", false, false},      // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", false, false},  // overlong 4-byte
      {"\xF4\x90\x80\x80", false, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false, false},
      {"\xFF", false, false},
      {"\x80", false, false},          // lone continuation byte
      {"\xE2\x82", false, false},      // cut short
      {"abcdefgh\xC3", false, false},  // cut short after a full word
      {"abc\xC3\xA9xyz\xE2\x82\xACqrstuvwxyz", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.strict) << testing::PrintToString(c.bytes);
    EXPECT_EQ(text::is_generalised_utf8(c.bytes), c.generalised) << testing::PrintToString(c.bytes);
  }
}

// A subpart ends at the first byte the lead cannot take: F0 needs 90 to BF next, so F0 80 80 gives
// three replacements, while E2 82 is a valid prefix and gives only one.
TEST(Utf8, ReplacingDecoderUsesOneReplacementPerMaximalSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82", kFFFD},  // one truncated sequence
      {"\xE2\x82x", kFFFD + "x"},
      {"\xF0\x80\x80", repeat(kFFFD, 3)},  // F0 never takes 80
      {"\xED\xA0\x80", repeat(kFFFD, 3)},  // surrogate: ED takes only 80..9F
      {"\xC0\xAF", repeat(kFFFD, 2)},
      {"\xFF", kFFFD},
      {"\xF0\x9F\x98", kFFFD},
      {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + kFFFD},
      {"\xF4\x90\x80\x80", repeat(kFFFD, 4)},
      {"a\x80\x80z", "a" + repeat(kFFFD, 2) + "z"},
      {"\xE2\x82\xE2\x82\xAC", kFFFD + "\xE2\x82\xAC"},  // the second lead starts afresh
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(text::decode_utf8_replacing(in), want) << testing::PrintToString(in);
  }
}

// The cases sit on each length boundary, and surrogates decode because next_code_point scans the
// generalised form; the leading "x" makes decoding start at index 1 and makes the count 2.
TEST(Utf8, EncodeAndDecodeEveryLengthIncludingSurrogates) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {0x00, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},
      {0xDFFF, "\xED\xBF\xBF"},
      {0xFFFD, kFFFD},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out = "x";
    text::append_utf8(out, cp);
    EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<unsigned>(cp);
    std::size_t i = 1;
    EXPECT_EQ(text::next_code_point(out, i), cp);
    EXPECT_EQ(i, out.size());
    EXPECT_EQ(text::count_code_points(out), 2u);
  }
}

// The cut sequence F0 9F is one maximal subpart, so it gives one replacement and the index stops
// at 2, the end.
TEST(Utf8, NextCodePointNeverReadsPastBrokenText) {
  const std::string cut = "\xF0\x9F";
  std::size_t i = 0;
  EXPECT_EQ(text::next_code_point(cut, i), text::kReplacementChar);
  EXPECT_EQ(i, 2u);
}

// Each byte becomes the code point of its own value, so bytes from 80 up take two bytes; the NUL
// is kept because the string has an explicit length.
TEST(Utf8, Latin1BytesBecomeTheirCodePoints) {
  EXPECT_EQ(text::latin1_to_utf8("a\xE9\xFF\x80"), "a\xC3\xA9\xC3\xBF\xC2\x80");
  EXPECT_EQ(text::latin1_to_utf8(std::string("\0z", 2)), std::string("\0z", 2));
}

// Offsets 0, 1, 3 and 6 start the four lengths; offset 10 starts the cut E2 82, and offset 2 is
// inside the two-byte sequence.
TEST(Utf8, WellFormedLengthAtAnIndex) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82";
  EXPECT_EQ(text::well_formed_length(s, 0), 1u);
  EXPECT_EQ(text::well_formed_length(s, 1), 2u);
  EXPECT_EQ(text::well_formed_length(s, 3), 3u);
  EXPECT_EQ(text::well_formed_length(s, 6), 4u);
  EXPECT_EQ(text::well_formed_length(s, 10), 0u);  // cut short at the end
  EXPECT_EQ(text::well_formed_length(s, 2), 0u);   // a continuation byte
}

TEST(Utf8, DecodeAtGivesTheStrictCharacterAndItsLength) {
  // Offset 10 starts the surrogate ED A0 80, which decode_at rejects because it uses the strict
  // table.
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80\xE2\x82";
  const struct {
    std::size_t at;
    char32_t cp;
    std::size_t length;  // 0: no character there
  } cases[] = {
      {0, U'a', 1},     // one byte
      {1, 0xE9, 2},     // two
      {3, 0x20AC, 3},   // three
      {6, 0x1F600, 4},  // four
      {2, 0, 0},        // a continuation byte
      {10, 0, 0},       // a surrogate is no strict UTF-8
      {13, 0, 0},       // cut short at the end
  };
  for (const auto& c : cases) {
    const auto d = text::decode_at(s, c.at);
    ASSERT_EQ(d.has_value(), c.length != 0) << "at " << c.at;
    if (d) {
      EXPECT_EQ(d->cp, c.cp) << "at " << c.at;
      EXPECT_EQ(d->length, c.length) << "at " << c.at;
    }
  }
}

}  // namespace
