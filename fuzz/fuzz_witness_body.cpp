// Fuzzes the witness write's body pipeline (UTF-8 check, JSON reader) and
// both text forms of every accepted document: the body must give the same
// value with white space around it, the row form must read back to the same
// value, the dump form (written from the row text) to the same value with its
// objects sorted and to the value's own dump text, and both must be pure
// ASCII.
//
// Built and run by `make fuzz` (scripts/fuzz.sh), from fuzz/corpus/witness_body.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "service/document_store.h"
#include "service/row_dump.h"
#include "service/witness.h"

namespace {

// `v` with the members of every object in key order, as the dump form writes them.
json::Value sorted(const json::Value& v) {
  if (v.is_array()) {
    json::Array a;
    for (const auto& e : v.as_array()) a.push_back(sorted(e));
    return json::Value(std::move(a));
  }
  if (v.is_object()) {
    json::Object o;
    for (const auto& [k, e] : v.as_object()) o.emplace_back(k, sorted(e));
    std::sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return json::Value(std::move(o));
  }
  return v;
}

void check(bool ok, const char* what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\ntext: %.*s\n", what, int(text.size()), text.data());
  std::abort();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  json::Value value;
  try {
    value = service::parse_witness_body(body);
  } catch (const std::runtime_error&) {
    return 0;
  }
  // White space is no content, so padding the text cannot change the value.
  const std::string padded = " \t\r\n" + std::string(body) + "\n\r\t ";
  check(service::parse_witness_body(padded) == value, "padded body gives the same value", padded);
  service::Document doc(value);
  check(is_ascii(doc.row()), "row form is ASCII", doc.row());
  check(json::parse(doc.row()) == value, "row form reads back", doc.row());

  service::NestedDict cluster;
  cluster.set("c1:m1", value);
  std::string dump = service::dump_form(cluster);
  check(is_ascii(dump), "dump form is ASCII", dump);
  json::Object expected;
  expected.emplace_back("c1:m1", sorted(value));
  check(json::parse(dump, json::kMaxDepth + 1) == json::Value(std::move(expected)),
        "dump form reads back sorted", dump);
  // The store writes documents' dumps from their row text; it must be the
  // very text the value's own dump writer gives.
  std::string direct = "{\n    \"c1:m1\": ";
  json::write_dump(direct, value, 1);
  direct += "\n}";
  check(dump == direct, "dump from row text equals the value's dump", dump);
  check(service::dump_size_of_row(doc.row(), 1) + 17 == dump.size(), "dump size predicted", dump);
  return 0;
}
