// The store's map behaviour and its two text forms.
#include "service/document_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace service {
namespace {

// Keys come back in entries() order, which the tests below show is insertion order.
std::vector<std::string> keys(const NestedDict& d) {
  std::vector<std::string> out;
  for (const auto& e : d.entries()) out.push_back(e.first);
  return out;
}

// std::get throws std::bad_variant_access if entry i holds a nested map rather than a Document.
const Document& doc_at(const NestedDict& d, std::size_t i) {
  return std::get<Document>(d.entries().at(i).second);
}

// Both the small (linear scan) and the indexed map must behave alike, so every
// behaviour runs with a few and with many filler keys in front.
class NestedDictTest : public ::testing::TestWithParam<int> {
 protected:
  // The filler keys occupy positions 0 to fill() - 1, so keys added by a test start at index
  // fill().
  void SetUp() override {
    for (int i = 0; i < GetParam(); ++i) d.lookup("fill" + std::to_string(i));
  }
  std::size_t fill() const { return static_cast<std::size_t>(GetParam()); }
  NestedDict d;
};

// The empty string is an ordinary key. contains never inserts, while lookup inserts once and then
// returns the same map.
TEST_P(NestedDictTest, LookupCreatesAnEmptyMapOnceAndContainsCreatesNothing) {
  EXPECT_FALSE(d.contains("x"));
  EXPECT_FALSE(d.contains(""));
  EXPECT_EQ(d.size(), fill());
  NestedDict& x = d.lookup("x");
  EXPECT_EQ(x.size(), 0u);
  EXPECT_TRUE(d.contains("x"));
  EXPECT_EQ(&d.lookup("x"), &x);
  EXPECT_EQ(d.size(), fill() + 1);
  d.lookup("");
  EXPECT_TRUE(d.contains(""));
  EXPECT_EQ(d.size(), fill() + 2);
}

// Setting m2 again replaces its value in place. So m2 stays ahead of m1, holding 3, and the size
// grows by only two.
TEST_P(NestedDictTest, SetAppendsNewKeysAndReplacesPresentOnesInPlace) {
  d.set("m2", json::Value::integer(1));
  d.set("m1", json::Value::integer(2));
  d.set("m2", json::Value::integer(3));
  ASSERT_EQ(d.size(), fill() + 2);
  EXPECT_EQ(d.entries()[fill()].first, "m2");
  EXPECT_EQ(doc_at(d, fill()).row(), "3");
  EXPECT_EQ(d.entries()[fill() + 1].first, "m1");
  EXPECT_EQ(doc_at(d, fill() + 1).row(), "2");
}

// A reference taken before 100 more keys are added must still reach the same map and its child.
TEST_P(NestedDictTest, ReferencesStayValidWhileSiblingsAreAdded) {
  NestedDict& a = d.lookup("a");
  a.lookup("inner");
  for (int i = 0; i < 100; ++i) d.lookup("sibling" + std::to_string(i));
  EXPECT_EQ(&d.lookup("a"), &a);
  EXPECT_TRUE(a.contains("inner"));
  EXPECT_TRUE(d.contains("sibling99"));
  EXPECT_FALSE(d.contains("sibling100"));
}

// lookup on a key holding a document swaps in an empty map at that position, so "doc" stays before
// "after".
TEST_P(NestedDictTest, LookupOverADocumentPutsAnEmptyMapAtItsPlace) {
  d.set("doc", json::Value::integer(7));
  d.set("after", json::Value::integer(8));
  EXPECT_EQ(d.lookup("doc").size(), 0u);
  auto k = keys(d);
  ASSERT_EQ(k.size(), fill() + 2);
  EXPECT_EQ(k[fill()], "doc");
  EXPECT_EQ(k[fill() + 1], "after");
}

// The fill counts include kLinearScanLimit itself, so behaviour is checked right at that boundary
// as well as away from it.
INSTANTIATE_TEST_SUITE_P(SmallAndIndexed, NestedDictTest,
                         ::testing::Values(0, 3, int(NestedDict::kLinearScanLimit), 40));

// A fresh store holds only "witness" with an empty map. The dump indents by four spaces, and an
// empty map prints as "{}".
TEST(StoreTest, FreshStoreHoldsOnlyAnEmptyWitnessDatabase) {
  auto qdb = make_qdb();
  EXPECT_EQ(keys(*qdb), std::vector<std::string>{"witness"});
  EXPECT_EQ(dump_form(*qdb), "{\n    \"witness\": {}\n}");
  EXPECT_EQ(dump_form(*nested_dict()), "{}");
}

// A document must read back from its stored text exactly as parsed.
TEST(DocumentTest, StoredTextReadsBackToTheSameValue) {
  // The texts cover integers beyond 64 bits, both negative zeros, non-finite and subnormal
  // numbers, lone surrogates, control characters and an empty key. Each must come back equal and
  // give the same row as json::to_row.
  const char* texts[] = {
      "{\"b\":1,\"a\":[]}",
      "123456789012345678901234567890123456789",
      "-0",
      "-0.0",
      "[NaN,Infinity,-Infinity,1e-310,5e-324,1.7976931348623157e308,0.1]",
      "\"\\ud800 lone \\udfff and pair \\ud83d\\ude00 \\u0000 \\u007f \\\" \\\\ /\"",
      "{\"k\":{\"\":null,\"t\":true,\"f\":false},\"\\u00e9\":[[],{}]}",
  };
  for (const char* text : texts) {
    json::Value v = json::parse(text);
    Document d(v);
    EXPECT_EQ(d.value(), v) << text;
    EXPECT_EQ(d.row(), json::to_row(v)) << text;
  }
}

TEST(DocumentTest, DeepestAcceptedDocumentIsStoredAndWrittenInBothForms) {
  // Exactly kMaxDepth nested arrays; the row keeps the text unchanged.
  std::string text = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  json::Value v = json::parse(text);
  Document d(v);
  EXPECT_EQ(d.row(), text);
  NestedDict cluster;
  cluster.set("c1:m1", v);
  std::string dump = dump_form(cluster);
  // One level more for the holder around the document.
  EXPECT_EQ(json::parse(dump, json::kMaxDepth + 1),
            json::parse("{\"c1:m1\":" + text + "}", json::kMaxDepth + 1));
}

struct DumpCase {
  const char* document;
  const char* dump;  // of the document at depth 0
  const char* row;
};

// The dump sorts keys and indents, while the row keeps insertion order and compact form, as the
// two cases' "b" before "a" shows.
TEST(DumpFormTest, WorkedExamples) {
  const DumpCase cases[] = {
      {"{\"b\":1,\"a\":[]}", "{\n    \"a\": [],\n    \"b\": 1\n}", "{\"b\":1,\"a\":[]}"},
      {"{\"b\":[1,{\"y\":null,\"x\":\"\\u00e9\"}],\"a\":{}}",
       "{\n    \"a\": {},\n    \"b\": [\n        1,\n        {\n            \"x\": \"\\u00e9\",\n"
       "            \"y\": null\n        }\n    ]\n}",
       "{\"b\":[1,{\"y\":null,\"x\":\"\\u00e9\"}],\"a\":{}}"},
  };
  for (const auto& c : cases) {
    Document d(json::parse(c.document));
    EXPECT_EQ(d.row(), c.row);
    NestedDict holder;
    holder.set("k", json::parse(c.document));
    // The document sits at depth 1 inside its holder; shift the expected text.
    std::string inner;
    // A four-space indent is added after every line feed. The first line stays unindented because
    // it follows the key "k" on the same line.
    for (const char* p = c.dump; *p; ++p) {
      inner += *p;
      if (*p == '\n') inner += "    ";
    }
    EXPECT_EQ(dump_form(holder), "{\n    \"k\": " + inner + "\n}");
    std::string row;
    write_row(row, holder);
    EXPECT_EQ(row, std::string("{\"k\":") + c.row + "}");
  }
}

// The chain of lookup calls creates c1 inside witness on demand, and "B" sorts before "witness".
TEST(DumpFormTest, StoreWithDatabaseBAndOneWitnessDocument) {
  auto qdb = make_qdb();
  qdb->set("B", nested_dict());
  qdb->lookup(witness_db).lookup("c1").set("c1:m1", json::parse("{\"b\":1,\"a\":[]}"));
  EXPECT_EQ(dump_form(*qdb),
            "{\n    \"B\": {},\n    \"witness\": {\n        \"c1\": {\n            \"c1:m1\": {\n"
            "                \"a\": [],\n                \"b\": 1\n            }\n        }\n"
            "    }\n}");
}

TEST(DumpFormTest, KeysSortByCodePointAndEscapeToAscii) {
  NestedDict d;
  // Inserted out of order; the dump must not depend on insertion order.
  for (const char* k : {"\xc3\xa9", "a", "_", "ab", "B", "1", "", "~", "\xf0\x9f\x98\x80", "\x7f"})
    d.lookup(k);
  EXPECT_EQ(dump_form(d),
            "{\n    \"\": {},\n    \"1\": {},\n    \"B\": {},\n    \"_\": {},\n    \"a\": {},\n"
            "    \"ab\": {},\n    \"~\": {},\n    \"\\u007f\": {},\n    \"\\u00e9\": {},\n"
            "    \"\\ud83d\\ude00\": {}\n}");
  std::string row;
  write_row(row, d);
  // The row starts with the first-inserted key, é, followed by "a". So the row keeps insertion
  // order but escapes like the dump.
  EXPECT_EQ(row.substr(0, 20), "{\"\\u00e9\":{},\"a\":{},");
}

// The joined pieces must equal prefix, whole dump and suffix. One document fits in a single piece,
// while 3000 documents of about a hundred characters each need several.
TEST(DumpFormTest, PiecesMakeTheSameTextAsTheWholeDump) {
  // Small enough for one piece, and large enough for many.
  for (const int documents : {1, 3000}) {
    SCOPED_TRACE(documents);
    auto qdb = make_qdb();
    for (int i = 0; i < documents; ++i) {
      qdb->lookup(witness_db)
          .lookup("c" + std::to_string(i % 7))
          .set("m" + std::to_string(i), json::parse("{\"n\":" + std::to_string(i) + ",\"s\":\"" +
                                                    std::string(100, 'x') + "\"}"));
    }
    std::vector<std::string> pieces;
    write_dump_pieces(*qdb, "before ", " after",
                      [&](std::string_view p) { pieces.emplace_back(p); });
    std::string joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_EQ(joined, "before " + dump_form(*qdb) + " after");
    EXPECT_EQ(pieces.size() > 1, documents > 1) << pieces.size();
  }
}

}  // namespace
}  // namespace service
