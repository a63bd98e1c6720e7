/*
 * Compares the whitespace predicates with explicit sets: is_request_line_space over all 256 bytes,
 * is_log_space over code points below U+3100, and rstrip_log_space on text whose trailing spaces
 * are multi-byte UTF-8.
 */
#include "text/whitespace.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace {

TEST(Whitespace, RequestLineBytes) {
  // The bytes 0x85 and 0xA0 count as spaces on their own.
  const std::set<int> spaces = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C,
                                0x1D, 0x1E, 0x1F, 0x20, 0x85, 0xA0};
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(text::is_request_line_space(static_cast<unsigned char>(b)), spaces.count(b) == 1)
        << b;
  }
}

TEST(Whitespace, LogSpaceCodePoints) {
  std::set<char32_t> spaces = {0x09, 0x0A, 0x0B, 0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,
                               0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp = 0x2000; cp <= 0x200A; ++cp) spaces.insert(cp);
  // The range runs past U+3000, the highest space in the set, so every code point around it is
  // checked.
  for (char32_t cp = 0; cp < 0x3100; ++cp) {
    EXPECT_EQ(text::is_log_space(cp), spaces.count(cp) == 1)
        << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_FALSE(text::is_log_space(0x200B));  // zero width space is not white space here
  EXPECT_FALSE(text::is_log_space(0xFEFF));
}

TEST(Whitespace, RstripLogSpace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abc", "abc"},
      {"abc \t\r\n", "abc"},
      {" \t ", ""},
      {"a b  ", "a b"},  // inner blanks stay
      {"x\x1C\x1F\x0B\x0C", "x"},
      {"x\xC2\x85\xC2\xA0", "x"},                      // U+0085, U+00A0
      {"x\xE3\x80\x80\xE2\x80\x8A\xE1\x9A\x80", "x"},  // U+3000, U+200A, U+1680
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},              // U+200B stays
      {"\xC3\xA9 ", "\xC3\xA9"},
      {"%s %d ", "%s %d"},
  };
  // Only trailing spaces are stripped; U+200B is not in the set, so its three bytes remain.
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(text::rstrip_log_space(in), want) << testing::PrintToString(in);
  }
}

}  // namespace
