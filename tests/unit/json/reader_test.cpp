/*
 * Checks json::parse against tables of inputs. Accepted text must print through json::to_row as
 * the given row. Rejected text must throw ParseError with the exact message, line, column and
 * character offset, and what() must join these. Further tests pin the kMaxDepth nesting limit and
 * parse's optional depth argument, and check that very deep input throws instead of exhausting the
 * stack. They also check that a repeated key keeps its last value at its first place, even in
 * large objects, and that Value equality is structural with doubles compared by bits.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json/writer.h"
#include "unit/json/value_printer.h"

namespace {

using json::Value;

// Accepted input and its row form, which shows kind, order and exact digits.
struct AcceptCase {
  // Passed to json::parse byte for byte, whitespace and raw non-ASCII bytes included.
  std::string input;
  // Integers print with no point and doubles with a point or an exponent, so a change of kind
  // shows up as a text mismatch.
  std::string row;
};

// Integers keep every digit however long. A fraction or exponent always makes a double, even when
// the value is whole: 1e2 gives 100.0, and the 30-digit number with .0 rounds to
// 1.2345678901234568e+29. Doubles overflow to Infinity and underflow to a zero that keeps its sign
// (-1e-400 gives -0.0), while the integer -0 loses its sign.
TEST(Reader, AcceptsAndNormalises) {
  const std::vector<AcceptCase> cases = {
      {"0", "0"},
      {"-0", "0"},
      {" \t\r\n5\n ", "5"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-98765432109876543210987654321", "-98765432109876543210987654321"},
      {"1e2", "100.0"},
      {"1E400", "Infinity"},
      {"-1e400", "-Infinity"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"1.5E+3", "1500.0"},
      {"123456789012345678901234567890.0", "1.2345678901234568e+29"},
      {"0.00000000000000000000000000000000000000000001e-300", "0.0"},
      {"100000000000000000000000000000000000000e300", "Infinity"},
      {"4.9e-324", "5e-324"},
      {"1e999999999999999999999999", "Infinity"},
      {"NaN", "NaN"},
      {"Infinity", "Infinity"},
      {"-Infinity", "-Infinity"},
      {"[NaN,-Infinity]", "[NaN,-Infinity]"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"\"\"", "\"\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
      {"{\"b\":1,\"a\":[]}", "{\"b\":1,\"a\":[]}"},
      {"{ \"a\" : 1 , \"b\" : 2 }", "{\"a\":1,\"b\":2}"},
      // A repeated key: last value, first place.
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
      {"{\"a\":{\"x\":1},\"a\":[2]}", "{\"a\":[2]}"},
      // Strings: every escape, the slash, a surrogate pair and lone surrogates.
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u00E9")", R"("A\u00e9\u00e9")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\ud800")", R"("\ud800")"},
      {R"("\udc00\ud800")", R"("\udc00\ud800")"},
      {R"("\ud800\ud800\udc00")", R"("\ud800\ud800\udc00")"},
      {R"("\ud800x")", R"("\ud800x")"},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", R"("\u00e9\ud83d\ude00")"},
      {"\"\x7F\"", R"("\u007f")"},
  };
  // Turning a ParseError into ADD_FAILURE keeps the loop going, so one wrongly rejected input does
  // not hide the results of the rest.
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(json::to_row(json::parse(c.input)), c.row) << testing::PrintToString(c.input);
    } catch (const json::ParseError& e) {
      ADD_FAILURE() << testing::PrintToString(c.input) << " rejected: " << e.what();
    }
  }
}

// Whole values written with a fraction or exponent are still doubles. Strings may hold a NUL byte,
// and a lone surrogate escape is kept as three bytes instead of being refused.
TEST(Reader, KindsOfScalars) {
  EXPECT_TRUE(json::parse("12").is_integer());
  EXPECT_TRUE(json::parse("12.0").is_double());
  EXPECT_TRUE(json::parse("12e0").is_double());
  EXPECT_TRUE(std::isnan(json::parse("NaN").as_double()));
  const double neg_zero = json::parse("-0.0").as_double();
  EXPECT_TRUE(neg_zero == 0.0 && std::signbit(neg_zero));
  // The integer form stores only the digits, so the minus of -0 is gone, unlike -0.0 read as a
  // double.
  EXPECT_EQ(json::parse("-0").as_integer().digits, "0");
  EXPECT_EQ(json::parse(R"("a\u0000b")").as_string(), std::string("a\0b", 3));
  EXPECT_EQ(json::parse(R"("\ud800")").as_string(), "\xED\xA0\x80");
  // Both decimal texts must land on exactly the nearest double, so the conversion has to round
  // correctly, not just closely.
  EXPECT_EQ(json::parse("0.1").as_double(), 0.1);
  EXPECT_EQ(json::parse("1.7976931348623157e308").as_double(), std::numeric_limits<double>::max());
}

struct RejectCase {
  std::string input;
  std::string message;
  // Line and column count from 1 and offset from 0, all in characters.
  std::size_t line, column, offset;
};

TEST(Reader, RejectsWithMessageAndPosition) {
  const std::vector<RejectCase> cases = {
      {"", "Expecting value", 1, 1, 0},
      {"   ", "Expecting value", 1, 4, 3},
      {"1 2", "Extra data", 1, 3, 2},
      {"01", "Extra data", 1, 2, 1},
      {"1.", "Extra data", 1, 2, 1},
      {"1e", "Extra data", 1, 2, 1},
      {"{\"a\":1}x", "Extra data", 1, 8, 7},
      {"-", "Expecting value", 1, 1, 0},
      {"+1", "Expecting value", 1, 1, 0},
      {".5", "Expecting value", 1, 1, 0},
      {"nan", "Expecting value", 1, 1, 0},
      {"-NaN", "Expecting value", 1, 1, 0},
      {"tru", "Expecting value", 1, 1, 0},
      {"[", "Expecting value", 1, 2, 1},
      {"[1,]", "Expecting value", 1, 4, 3},
      {"[1 2]", "Expecting ',' delimiter", 1, 4, 3},
      {"[1", "Expecting ',' delimiter", 1, 3, 2},
      {"[01]", "Expecting ',' delimiter", 1, 3, 2},
      {"{", "Expecting property name enclosed in double quotes", 1, 2, 1},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes", 1, 8, 7},
      {"{a:1}", "Expecting property name enclosed in double quotes", 1, 2, 1},
      {"{\"a\" 1}", "Expecting ':' delimiter", 1, 6, 5},
      {"{\"a\":}", "Expecting value", 1, 6, 5},
      {"{\"a\":1 \"b\":2}", "Expecting ',' delimiter", 1, 8, 7},
      {"{\"a\":1]", "Expecting ',' delimiter", 1, 7, 6},
      {"[1}", "Expecting ',' delimiter", 1, 3, 2},
      {"\"abc", "Unterminated string starting at", 1, 1, 0},
      {"[\"abc\\", "Unterminated string starting at", 1, 2, 1},
      {"\"a\tb\"", "Invalid control character at", 1, 3, 2},
      {"\"a\nb\"", "Invalid control character at", 1, 3, 2},
      {"\"\\x\"", "Invalid \\escape", 1, 2, 1},
      {"\"\\u12\"", "Invalid \\uXXXX escape", 1, 2, 1},
      {"\"\\u12G4\"", "Invalid \\uXXXX escape", 1, 2, 1},
      {"\"\\ud800\\u12\"", "Invalid \\uXXXX escape", 1, 8, 7},
      {"\"\xC3\"", "Invalid UTF-8 at", 1, 2, 1},
      {"\"\xED\xA0\x80\"", "Invalid UTF-8 at", 1, 2, 1},  // raw surrogate bytes are not UTF-8
      {"\xEF\xBB\xBF{}", "Expecting value", 1, 1, 0},     // a byte-order mark is no value
      // Lines and columns count from the last line feed; offsets and
      // columns count characters, not bytes.
      {"[1,\n 2,\n  x]", "Expecting value", 3, 3, 10},
      {"\n\n", "Expecting value", 3, 1, 2},
      {"[\"\xC3\xA9\xE2\x82\xAC\", x]", "Expecting value", 1, 8, 7},
      {"\"\xC3\xA9\n\xC3\xA9\xC3\xA9\x01\"", "Invalid control character at", 1, 3, 2},
      {"[\"\xC3\xA9\", \n \"\xC3\xA9\xC3\xA9\x01\"]", "Invalid control character at", 2, 5, 11},
  };
  // Reaching ADD_FAILURE means parse returned a value. Otherwise the four fields are checked
  // separately, so a wrong position names the part that is off.
  for (const auto& c : cases) {
    try {
      const Value v = json::parse(c.input);
      ADD_FAILURE() << testing::PrintToString(c.input) << " accepted as " << json::to_row(v);
    } catch (const json::ParseError& e) {
      EXPECT_EQ(e.message(), c.message) << testing::PrintToString(c.input);
      EXPECT_EQ(e.line(), c.line) << testing::PrintToString(c.input);
      EXPECT_EQ(e.column(), c.column) << testing::PrintToString(c.input);
      EXPECT_EQ(e.offset(), c.offset) << testing::PrintToString(c.input);
    }
  }
}

// what() is the message, then ": line L column C (char O)". In the third input the backslash is at
// offset 11, ten characters past the line feed at offset 1, so column 10. The lambda returns
// "accepted" when parse does not throw.
TEST(Reader, WhatJoinsMessageAndPosition) {
  const auto what = [](const std::string& input) {
    try {
      json::parse(input);
    } catch (const json::ParseError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(what(""), "Expecting value: line 1 column 1 (char 0)");
  EXPECT_EQ(what("1 2"), "Extra data: line 1 column 3 (char 2)");
  EXPECT_EQ(what("{\n  \"k\": \"v\\q\"}"), "Invalid \\escape: line 2 column 10 (char 11)");
}

// Builds depth openers, a 0, then depth closers. With the object opener every level is a one-key
// object, so depth 2 gives {"k":{"k":0}}.
std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += "0";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Exactly kMaxDepth levels must parse, and one more must fail at the opener that passes the limit.
// That opener's offset is kMaxDepth times the opener length: kMaxDepth for [ and 5 × kMaxDepth for
// {"k":.
TEST(Reader, NestingUpToTheLimitAndNoFurther) {
  for (const auto& [open, close] :
       {std::pair<std::string, std::string>{"[", "]"}, {"{\"k\":", "}"}}) {
    const std::string at_limit = nested(json::kMaxDepth, open, close);
    const Value v = json::parse(at_limit);
    // With no whitespace and only a 0, the row form reproduces the input character for character.
    EXPECT_EQ(json::to_row(v), at_limit);
    EXPECT_EQ(json::parse(json::to_dump(v)), v);

    try {
      json::parse(nested(json::kMaxDepth + 1, open, close));
      ADD_FAILURE() << "depth " << json::kMaxDepth + 1 << " accepted";
    } catch (const json::ParseError& e) {
      EXPECT_EQ(e.message(), "Nesting too deep");
      EXPECT_EQ(e.offset(), json::kMaxDepth * open.size());
    }
  }
  // The second argument replaces the limit: with 1 one array is allowed but not two, and with 0 a
  // scalar still parses.
  EXPECT_THROW(json::parse("[[1]]", 1), json::ParseError);
  EXPECT_NO_THROW(json::parse("[1]", 1));
  EXPECT_NO_THROW(json::parse("1", 0));
}

// With a limit of a million, 100000 brackets never reach it, so the failure must come from the
// input ending, and it must arrive without running out of stack.
TEST(Reader, VeryDeepInputFailsCleanly) {
  const std::string brackets(100000, '[');
  EXPECT_THROW(json::parse(brackets), json::ParseError);
  EXPECT_THROW(json::parse(brackets, 1000000), json::ParseError);  // no stack overflow either
}

TEST(Reader, RepeatedKeysInLargeObjects) {
  // Past the size where the reader switches to an index, the rule is the same.
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Keys k0 to k99, then repeats of k3, k70 and k0 and a new k100, leave 101 keys. Each repeat
  // overwrites in place, and k100 lands at index 100.
  text += "\"k3\":\"three\",\"k70\":\"seventy\",\"k100\":100,\"k0\":\"zero\"}";
  const Value parsed = json::parse(text);
  const json::Object& o = parsed.as_object();
  ASSERT_EQ(o.size(), 101u);
  EXPECT_EQ(o[0].first, "k0");
  EXPECT_EQ(o[0].second, Value("zero"));
  EXPECT_EQ(o[3].second, Value("three"));
  EXPECT_EQ(o[70].first, "k70");
  EXPECT_EQ(o[70].second, Value("seventy"));
  EXPECT_EQ(o[100].first, "k100");
  // An entry that was never repeated is untouched, so replacing values did not shift later
  // entries.
  EXPECT_EQ(o[99].second, Value::integer(99));

  // The same rule on two levels at once: an outer object that is past the
  // limit holds large inner objects, and repeats keys on both sides of them.
  std::string outer = "{";
  for (int i = 0; i < 20; ++i) outer += "\"o" + std::to_string(i) + "\":" + text + ",";
  // Twenty copies of the large object go under o0 to o19, then o5, o19 and o0 are repeated. Whole
  // inner objects are replaced, o19's replacement repeats a key of its own, and o1 still equals
  // the object parsed above.
  outer += "\"o5\":1,\"o19\":{\"a\":1,\"a\":2},\"o0\":[]}";
  const Value nested = json::parse(outer);
  const json::Object& n = nested.as_object();
  ASSERT_EQ(n.size(), 20u);
  EXPECT_EQ(n[0].second, Value(json::Array{}));
  EXPECT_EQ(n[1].second, parsed);
  EXPECT_EQ(n[5].second, Value::integer(1));
  EXPECT_EQ(n[19].first, "o19");
  EXPECT_EQ(json::to_row(n[19].second), "{\"a\":2}");
}

TEST(Value, EqualityIsStructuralWithDoublesByBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Value(nan), Value(nan));
  EXPECT_NE(Value(0.0), Value(-0.0));
  EXPECT_NE(Value(1.0), Value::integer(1));
  EXPECT_NE(Value("1"), Value::integer(1));
  EXPECT_EQ(json::parse("[1,{\"a\":NaN}]"), json::parse("[1, {\"a\": NaN}]"));
  EXPECT_NE(json::parse("[1,{\"a\":0.0}]"), json::parse("[1,{\"a\":-0.0}]"));
  EXPECT_NE(json::parse("{\"a\":1,\"b\":2}"), json::parse("{\"b\":2,\"a\":1}"));  // order counts
  EXPECT_NE(json::parse("[1,2]"), json::parse("[1,2,3]"));
  EXPECT_EQ(Value(nullptr), Value());
  EXPECT_NE(Value(false), Value());
}

}  // namespace
