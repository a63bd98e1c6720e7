// Build from the repository root:
//   mkdir -p build-fuzz && clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I.
//   fuzz/fuzz_path.cpp text/percent.cpp text/utf8.cpp -o build-fuzz/fuzz_path
// Run (new inputs go to the ignored corpus-run folder; UBSan findings abort):
//   mkdir -p fuzz/corpus-run/path && UBSAN_OPTIONS=halt_on_error=1 build-fuzz/fuzz_path
//   -max_total_time=60 fuzz/corpus-run/path fuzz/corpus/path
//
// Feeds request paths to the GET path decoder, the way the front end hands
// them over (one character per request byte), and, when the bytes happen to
// be generalised UTF-8, as they are.  The result must be generalised UTF-8,
// the code point count must agree with a walk over the text, a path without
// '%' must come back unchanged, and decoding never adds characters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/percent.h"
#include "text/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

std::size_t walk_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const std::size_t before = i;
    text::next_code_point(s, i);
    if (i <= before || i > s.size()) fail("next_code_point did not advance", s);
  }
  return n;
}

void check(std::string_view path) {
  const std::string out = text::decode_get_path(path);
  if (!text::is_generalised_utf8(out)) fail("output is not generalised UTF-8", path);
  const std::size_t out_count = text::count_code_points(out);
  if (out_count != walk_count(out)) fail("code point counts disagree", path);
  if (out_count > text::count_code_points(path)) fail("decoding added characters", path);
  if (path.find('%') == std::string_view::npos && out != path)
    fail("path without '%' changed", path);
  if (text::is_valid_utf8(path) && !text::is_valid_utf8(out)) fail("surrogate from escapes", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(text::latin1_to_utf8(bytes));
  if (text::is_generalised_utf8(bytes)) check(bytes);
  return 0;
}
