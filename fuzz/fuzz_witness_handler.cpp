// Fuzzes the service's own handler: a series of requests through
// WitnessHandler over scripted connections, against one store, as a run of
// the server would send them (routes, witness writes, audits, dumps).  Checks
// beyond the sanitizers: handle() never lets a failure escape, the store's
// dump form stays pure ASCII and valid JSON, and the store's running
// dump-size total equals the sum over its documents.
//
// Input: requests separated by NUL bytes; each goes to a fresh connection
// whole, and the peer ends its sending after it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "json/reader.h"
#include "output/custom_io.h"
#include "service/document_store.h"
#include "service/witness_handler.h"
#include "support/fake_connection.h"

namespace {

constexpr std::size_t kMaxRequests = 16;

std::size_t summed_dump_bytes(const service::NestedDict& node) {
  std::size_t sum = 0;
  for (const auto& [key, child] : node.entries()) {
    if (const auto* map = std::get_if<std::unique_ptr<service::NestedDict>>(&child)) {
      sum += summed_dump_bytes(**map);
    } else {
      sum += std::get<service::Document>(child).dump_bytes();
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::silence_output();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto qdb = service::make_qdb();
  const std::string version = "fuzz";
  std::size_t start = 0;
  for (std::size_t n = 0; n < kMaxRequests && start <= input.size(); ++n) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    testing_support::FakeConnection conn(
        {testing_support::data(std::string(input.substr(start, end - start)))});
    service::WitnessHandler handler(conn, *qdb, version);
    handler.handle();  // anything escaping here is a finding
    start = end + 1;
  }

  const std::string dump = service::dump_form(*qdb);
  for (const char c : dump)
    fuzz_support::check(static_cast<unsigned char>(c) < 0x80, "dump is not ASCII");
  try {
    json::parse(dump, json::kMaxDepth + 8);
  } catch (const std::exception&) {
    fuzz_support::check(false, "dump does not read back as JSON");
  }
  fuzz_support::check(qdb->document_dump_bytes == summed_dump_bytes(*qdb),
                      "dump-size total drifted");
  return 0;
}
