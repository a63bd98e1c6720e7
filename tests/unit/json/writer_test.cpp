#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/reader.h"
#include "unit/json/value_printer.h"

namespace {

using json::Value;

// Uses a fresh string so each case sees only that double's text.
std::string double_text(double d) {
  std::string out;
  json::write_double(out, d);
  return out;
}

// Doubles print in the shortest digits that read back, and always look like doubles. From 1e-4 up
// to below 1e16 they use plain notation with at least one fraction digit. Outside that range they
// use an exponent with a sign and at least two digits: 0.00001 gives 1e-05 and 1e16 gives 1e+16.
// Non-finite values use the reader's NaN and Infinity tokens.
TEST(Writer, DoubleText) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1e-05"},
      {0.000015, "1.5e-05"},
      {1.5e-7, "1.5e-07"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-2.5e-300, "-2.5e-300"},
      {0.30000000000000004, "0.30000000000000004"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(double_text(d), want) << want;
}

TEST(Writer, StringEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain / text ~", R"("plain / text ~")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7F", R"("\u007f")"},
      {"\xC2\x80\xC3\xA9", R"("\u0080\u00e9")"},
      {"\xE2\x82\xAC\xEF\xBF\xBF", R"("\u20ac\uffff")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},
      {"\xED\xA0\x80x\xED\xBF\xBF", R"("\ud800x\udfff")"},  // lone surrogates stay lone
  };
  for (const auto& [in, want] : cases) {
    // The < prefix checks that write_string appends to out instead of replacing it.
    std::string out = "<";
    json::write_string(out, in);
    EXPECT_EQ(out, "<" + want) << want;
  }
}

struct FormCase {
  std::string input;
  std::string dump;
  std::string row;
};

// to_dump sorts keys, indents four spaces per level and puts ": " after each key. to_row keeps
// parse order with no spaces. A scalar or an empty container prints the same in both.
TEST(Writer, DumpAndRowForms) {
  const std::vector<FormCase> cases = {
      {R"({"b":1,"a":[]})", "{\n    \"a\": [],\n    \"b\": 1\n}", R"({"b":1,"a":[]})"},
      {R"({"b":[1,{"y":null,"x":"\u00e9"}],"a":{}})",
       "{\n    \"a\": {},\n    \"b\": [\n        1,\n        {\n            \"x\": \"\\u00e9\",\n"
       "            \"y\": null\n        }\n    ]\n}",
       R"({"b":[1,{"y":null,"x":"\u00e9"}],"a":{}})"},
      {"5", "5", "5"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "{}"},
      {"[[]]", "[\n    []\n]", "[[]]"},
      {"[1e2, -0, true]", "[\n    100.0,\n    0,\n    true\n]", "[100.0,0,true]"},
      // Key order is code point order: empty key, digits, upper case, '_',
      // lower case, then non-ASCII; a prefix before its extensions; lone
      // surrogates between U+D7FF and U+E000.
      {R"({"b":0,"_":0,"a":0,"B":0,"1":0,"":0,"ab":0,"\u00e9":0,"\ud83d\ude00":0,"\uffff":0,"\ud800":0})",
       "{\n    \"\": 0,\n    \"1\": 0,\n    \"B\": 0,\n    \"_\": 0,\n    \"a\": 0,\n    \"ab\": "
       "0,\n"
       "    \"b\": 0,\n    \"\\u00e9\": 0,\n    \"\\ud800\": 0,\n    \"\\uffff\": 0,\n"
       "    \"\\ud83d\\ude00\": 0\n}",
       R"({"b":0,"_":0,"a":0,"B":0,"1":0,"":0,"ab":0,"\u00e9":0,"\ud83d\ude00":0,"\uffff":0,"\ud800":0})"},
  };
  for (const auto& c : cases) {
    const Value v = json::parse(c.input);
    EXPECT_EQ(json::to_dump(v), c.dump) << c.input;
    EXPECT_EQ(json::to_row(v), c.row) << c.input;
  }
}

// At depth 2 the contents go at depth 3, 12 spaces, and the closing bracket at 8.
// write_newline_indent writes a line feed and then four spaces per level.
TEST(Writer, DumpAtAGivenDepthAndIndentHelper) {
  std::string out = "x";
  json::write_dump(out, json::parse("[1]"), 2);
  EXPECT_EQ(out, "x[\n            1\n        ]");
  out.clear();
  json::write_newline_indent(out, 3);
  EXPECT_EQ(out, "\n            ");
}

// Each input must read back equal from its row form, its dump must be unchanged by a second parse
// and dump, and both forms must be pure ASCII.
TEST(Writer, RoundTrips) {
  const std::vector<std::string> inputs = {
      R"({"z":[1,2.5,-3e-9,NaN,Infinity,-Infinity,-0.0,1e300],"a":{"k":"\u0000\ud800\ud83d\ude00\"\\"}})",
      "[123456789012345678901234567890,-1,0,0.1,1e16,1e-05,5e-324,1.7976931348623157e308]",
      R"(["", "\/", "\u007f\u0080\u07ff\u0800\uffff", {"": {"": []}}])",
  };
  for (const auto& in : inputs) {
    const Value v = json::parse(in);
    EXPECT_EQ(json::parse(json::to_row(v)), v) << in;
    const std::string dump = json::to_dump(v);
    EXPECT_EQ(json::to_dump(json::parse(dump)), dump) << in;
    for (const unsigned char c : json::to_row(v) + dump) EXPECT_LT(c, 0x80) << in;
  }
  // Every finite double in a spread of magnitudes reads back to its bits.
  for (int e = -320; e <= 308; e += 7) {
    for (const double m : {1.0, 1.2345678901234567, 9.999999999999999, 3.0000000000000004}) {
      const double d = m * std::pow(10.0, e);
      if (!std::isfinite(d)) continue;
      EXPECT_EQ(json::parse(double_text(d)), Value(d)) << double_text(d);
    }
  }
}

}  // namespace
