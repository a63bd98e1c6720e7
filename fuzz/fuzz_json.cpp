// Build from the repository root:
//   mkdir -p build-fuzz && clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I.
//   fuzz/fuzz_json.cpp json/reader.cpp json/writer.cpp json/value.cpp text/utf8.cpp -o
//   build-fuzz/fuzz_json
// Run (new inputs go to the ignored corpus-run folder; UBSan findings abort):
//   mkdir -p fuzz/corpus-run/json && UBSAN_OPTIONS=halt_on_error=1 build-fuzz/fuzz_json
//   -max_total_time=60 fuzz/corpus-run/json fuzz/corpus/json
//
// Feeds arbitrary bytes to the JSON reader.  A rejected input must end in a
// ParseError; an accepted one must survive both text forms: the row form reads
// back to the same value, and the dump form reads back to a value whose dump
// is the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  json::Value value;
  try {
    value = json::parse(input);
  } catch (const json::ParseError& e) {
    if (e.line() < 1 || e.column() < 1 || e.offset() > size) fail("bad error position", input);
    return 0;
  }

  const std::string row = json::to_row(value);
  if (!is_ascii(row)) fail("row form not ASCII", row);
  try {
    if (!(json::parse(row) == value)) fail("row form reads back differently", row);
  } catch (const json::ParseError& e) {
    fail(e.what(), row);
  }

  const std::string dump = json::to_dump(value);
  if (!is_ascii(dump)) fail("dump form not ASCII", dump);
  try {
    if (json::to_dump(json::parse(dump)) != dump) fail("dump form reads back differently", dump);
  } catch (const json::ParseError& e) {
    fail(e.what(), dump);
  }
  return 0;
}
