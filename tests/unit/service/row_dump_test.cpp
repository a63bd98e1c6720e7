// The dump form written from row text must be exactly the dump form of the
// value, and its predicted size exactly its length.
#include "service/row_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace service {
namespace {

TEST(RowDumpTest, MatchesTheDumpFormOfTheValue) {
  const std::string deep = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  const std::string texts[] = {
      "5",
      "-0.0",
      "\"a,b]}\\\"\"",
      "null",
      "[]",
      "{}",
      "[[]]",
      "[{}]",
      "{\"a\":{}}",
      "{\"b\":1,\"a\":[]}",
      "{\"b\":[1,{\"y\":null,\"x\":\"\\u00e9\"}],\"a\":{}}",
      // Keys whose escaped text sorts differently from their code points.
      "{\"~\":1,\"\\u00e9\":2,\"\\ud83d\\ude00\":3,\"\\uffff\":4,\"\\ud800\":5,\"\\udc00x\":6,"
      "\"\\u007f\":7,\"\\\"\":8,\"\\\\\":9,\"\\n\":10,\"\\u0000\":11,\"\":12,\"a\\\\u0041\":13,"
      "\"a\":14,\"ab\":15,\"B\":16,\"_\":17,\"\\\\ud800\":18}",
      // A member value that holds brackets and separators inside strings.
      "{\"z\":[\"]\",\"}\",\",\",\"\\\"]\"],\"y\":{\"q\":\"{[\"},\"x\":[[1,2],{\"b\":[],\"a\":NaN}]"
      "}",
      "[Infinity,-Infinity,NaN,1e+16,1e-05,100.0,123456789012345678901234567890,true,false]",
      "{\"a\":{\"b\":{\"c\":{\"e\":1,\"d\":[{\"g\":2,\"f\":3}]}}},\"0\":0}",
      deep,
  };
  RowDumper dumper;  // one converter for all, as in a store dump
  for (const auto& text : texts) {
    const json::Value v = json::parse(text);
    const std::string row = json::to_row(v);
    for (int depth : {0, 3}) {
      std::string expected;
      json::write_dump(expected, v, depth);
      std::string got = "prefix";
      dumper.write(got, row, depth);
      EXPECT_EQ(got, "prefix" + expected) << text.substr(0, 80) << " at depth " << depth;
      EXPECT_EQ(dump_size_of_row(row, depth), expected.size()) << text.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace service
