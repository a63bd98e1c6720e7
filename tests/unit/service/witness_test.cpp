// The witness write's pure parts: Content-Length, the body pipeline, the path.
#include "service/witness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace service {
namespace {

// The table pins parse_content_length: spaces or tabs around, one optional sign and decimal digits
// with leading zeros are read, so " +007 " gives 7 and "-0" gives 0. The top is kMaxBodyBytes:
// "16777216" equals it, while one more and a value too large for any integer are refused.
TEST(ContentLengthTest, AcceptsDecimalWholeNumbersWithBlanksAndSign) {
  struct Case {
    std::string value;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"5", 5},
      {"0", 0},
      {" 5 ", 5},
      {"\t12\t", 12},
      {"+5", 5},
      {"-0", 0},
      {" +007 ", 7},
      {"16777216", kMaxBodyBytes},
      {"16777217", std::nullopt},
      {"99999999999999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"- 5", std::nullopt},
      {"+-1", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1,2", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
  };
  // The value is printed in quotes so that a failing case shows its blanks.
  for (const auto& c : cases)
    EXPECT_EQ(parse_content_length(c.value), c.expected) << '"' << c.value << '"';
}

// Row form of the stored value, or nullopt when the body is rejected.
std::optional<std::string> stored(const std::string& body) {
  // A refused body becomes nullopt, so one column of each table holds both the stored row and the
  // refusal. to_row gives the compact row form the store keeps.
  try {
    return json::to_row(parse_witness_body(body));
  } catch (const std::runtime_error&) {  // json::ParseError and RequestError alike
    return std::nullopt;
  }
}

// Only space, tab, CR and LF count as blanks between tokens. Numbers are normalised, so "-0"
// becomes 0, "1e2" becomes 100.0 and "1E400" becomes Infinity, while a 30-digit integer is kept
// digit for digit. For a repeated key the last value wins, so "a":1,"b":2,"a":3 stores
// "a":3,"b":2.
TEST(WitnessBodyTest, StoresTheJsonTextAsSentOrRefusesIt) {
  struct Case {
    std::string body;
    std::optional<std::string> row;
  };
  const Case cases[] = {
      // White space between tokens is dropped, inside strings kept.
      {"{\"epoch\": 7}", "{\"epoch\":7}"},
      {"{\"a\": \"x\"}", "{\"a\":\"x\"}"},
      {"{\"n\":\"a b\"}", "{\"n\":\"a b\"}"},
      {"[1, 2, 3]", "[1,2,3]"},
      {"{\"a\":1}\n", "{\"a\":1}"},
      {" \t\r\n{\r\n\t\"a\" :\n [ 1 ,\t2 ] ,\"b\" : null\n}\r\n ", "{\"a\":[1,2],\"b\":null}"},
      {"[ NaN , -Infinity , Infinity ]", "[NaN,-Infinity,Infinity]"},
      // Non-ASCII text is stored as that text and written back as escapes.
      {"{\"n\":\"\xc3\xa9\"}", "{\"n\":\"\\u00e9\"}"},
      {"{\"\xc3\xa9\":\"\xf0\x9f\x98\x80\xe2\x82\xac\"}",
       "{\"\\u00e9\":\"\\ud83d\\ude00\\u20ac\"}"},
      {"\"a\x7f"
       "b\"",
       "\"a\\u007fb\""},
      // Raw controls in strings and anything but the four blanks between
      // tokens are no JSON text.
      {"{\"n\":\"a\tb\"}", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {std::string("\"a\0b\"", 5), std::nullopt},
      {"\"\x1f\"", std::nullopt},
      {"[1,\v2]", std::nullopt},
      {"\f1", std::nullopt},
      {"[1,\x7f"
       "2]",
       std::nullopt},
      {"[1,\xc2\xa0"
       "2]",
       std::nullopt},                    // no-break space
      {"\xef\xbb\xbf{}", std::nullopt},  // byte-order mark
      {"- 1", std::nullopt},
      {"1 2", std::nullopt},
      {"{\"a\":1} {\"a\":2}", std::nullopt},
      {" \n\t", std::nullopt},
      // Bodies of characters 33..126 alone.
      {"5", "5"},
      {"-0", "0"},
      {"1e2", "100.0"},
      {"1E400", "Infinity"},
      {"[NaN,-Infinity]", "[NaN,-Infinity]"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"{\"e\":\"\\u00e9\",\"l\":\"\\ud800\"}", "{\"e\":\"\\u00e9\",\"l\":\"\\ud800\"}"},
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
      {"", std::nullopt},
      {"1,2", std::nullopt},
      {"{}{}", std::nullopt},
      // Ill-formed UTF-8, inside a string or not.
      {"\xff", std::nullopt},
      {"[1, \xff]", std::nullopt},
      {"\"\xc3\"", std::nullopt},              // truncated sequence
      {"\"\xc0\xaf\"", std::nullopt},          // overlong form
      {"\"\xed\xa0\x80\"", std::nullopt},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", std::nullopt},  // above U+10FFFF
  };
  // PrintToString escapes the raw bytes, so cases with ill-formed UTF-8 stay readable in a
  // failure.
  for (const auto& c : cases) EXPECT_EQ(stored(c.body), c.row) << testing::PrintToString(c.body);
}

TEST(WitnessBodyTest, RawAndEscapedCharactersAreTheSameValue) {
  EXPECT_EQ(parse_witness_body("\"\\u00e9\"").as_string(), "\xc3\xa9");
  EXPECT_EQ(parse_witness_body("{\"\xc3\xa9\":\"\xf0\x9f\x98\x80\"}"),
            parse_witness_body("{\"\\u00e9\":\"\\ud83d\\ude00\"}"));
}

// A body of exactly kMaxDepth brackets is stored unchanged and one more level is refused. A body
// 100000 deep is refused as well.
TEST(WitnessBodyTest, NestingIsBoundedByTheReadersDepth) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(stored(nested(json::kMaxDepth)), nested(json::kMaxDepth));
  EXPECT_EQ(stored(nested(json::kMaxDepth + 1)), std::nullopt);
  EXPECT_EQ(stored(nested(100000)), std::nullopt);
}

// The document name is the third '/'-separated piece, with its query and percent-escapes kept as
// they stand; "/witness" has no such piece and gives nullopt. The cluster is the text before the
// first ':', or the whole name when there is none, so "a:b:c" gives "a" and ":m1" gives "".
TEST(WitnessPathTest, DocumentNameAndClusterId) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::string cluster;
  };
  const Case cases[] = {
      {"/witness/c1:m1", "c1:m1", "c1"},
      {"/witness//", "", ""},
      {"/witness/", "", ""},
      {"x/witness/c1:m1", "c1:m1", "c1"},
      {"/witness/c1:m1/", "c1:m1", "c1"},
      {"/witness/c1:m1/extra", "c1:m1", "c1"},
      {"/witness/c1", "c1", "c1"},
      {"/witness/:m1", ":m1", ""},
      {"/witness/a:b:c", "a:b:c", "a"},
      {"/witness/c1:m1?x=1", "c1:m1?x=1", "c1"},
      {"/witness/c1%3Am1", "c1%3Am1", "c1%3Am1"},
      {"/witness", std::nullopt, ""},
      {"witness", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document_name(c.path), c.name) << c.path;
    // The cluster field of a nullopt case holds no expectation, so cluster_id is checked only
    // where a name exists.
    if (c.name) {
      EXPECT_EQ(cluster_id(*c.name), c.cluster) << c.path;
    }
  }
}

// path_piece splits on '/' and counts from 0, so a leading '/' makes piece 0 empty. An index past
// the last piece gives nullopt, and "*" has only piece 0.
TEST(WitnessPathTest, PathPieces) {
  EXPECT_EQ(path_piece("x/witness/c1", 0), "x");
  EXPECT_EQ(path_piece("/witness", 1), "witness");
  EXPECT_EQ(path_piece("/witness/", 1), "witness");
  EXPECT_EQ(path_piece("//", 1), "");
  EXPECT_EQ(path_piece("*", 1), std::nullopt);
  EXPECT_EQ(path_piece("*", 0), "*");
}

}  // namespace
}  // namespace service
