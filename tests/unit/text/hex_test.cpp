// The hex digit helpers every escape and message in the program shares.
#include "text/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The expectation is built apart from hex_value: the index in the lower-case digits, with A to F
// mapped to a to f first; every other byte, high bytes included, expects -1.
TEST(HexValue, EveryByteIsADigitOfEitherCaseOrMinusOne) {
  const std::string digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::size_t expected = digits.find(c);
    if (c >= 'A' && c <= 'F') expected = digits.find(static_cast<char>(c - 'A' + 'a'));
    const int want = expected == std::string::npos ? -1 : static_cast<int>(expected);
    EXPECT_EQ(text::hex_value(c), want) << "byte " << b;
  }
}

TEST(AppendHex, WritesTheLowDigitsLowerCaseWithLeadingZeros) {
  const struct {
    unsigned long value;
    int digits;
    const char* expected;
  } cases[] = {
      {0x0, 2, "00"},      {0xAB, 2, "ab"},   {0x7, 2, "07"},           {0x123, 2, "23"},
      {0xD800, 4, "d800"}, {0x1F, 4, "001f"}, {0x1F600, 8, "0001f600"}, {0x10FFFF, 8, "0010ffff"},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that append_hex appends; 0x123 with two digits gives "23", so the
    // higher digits are dropped.
    std::string out = "x";
    text::append_hex(out, c.value, c.digits);
    EXPECT_EQ(out, std::string("x") + c.expected) << c.value << "/" << c.digits;
  }
}

}  // namespace
