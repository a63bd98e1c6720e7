// Fuzzes the command-line reader and the usage layout.  The input is split on
// NUL bytes into words.  Reading either succeeds or throws CommandLineError
// with a message; a port that was read is in canonical form.  The first word
// also serves as a program name for the usage lines, at a width taken from
// the input's length, which must keep every item in order.
//
// Build and run from the repository root:
//   make fuzz   (or scripts/fuzz.sh <seconds>)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "startup/command_line.h"
#include "startup/help_layout.h"

namespace {

constexpr int kWidthSpread = 140;  // usage widths from -10 to 129
constexpr int kWidthOffset = 10;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::vector<std::string> split_words(std::string_view data) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = data.find('\0', start);
    words.emplace_back(data.substr(start, nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return words;
}

void check_port(const json::Integer& port) {
  const std::string& d = port.digits;
  const std::size_t digits_start = !d.empty() && d[0] == '-' ? 1 : 0;
  if (d.size() == digits_start) fail("empty port", d);
  if (d.find_first_not_of("0123456789", digits_start) != std::string::npos) fail("port text", d);
  if (d[digits_start] == '0' && (d.size() > digits_start + 1 || digits_start == 1)) {
    fail("port not canonical", d);
  }
}

void check_usage(std::string_view prog, int width) {
  const std::string usage = startup::format_usage(prog, width);
  if (usage.empty() || usage.back() != '\n') fail("usage without line end", usage);
  std::istringstream in(usage.substr(std::string_view("usage: ").size() + prog.size()));
  std::string word, joined;
  while (in >> word) joined += (joined.empty() ? "" : " ") + word;
  const std::string_view items =
      "[-h] [-l [logfile]] [-p PORT] [-c cert.pem] [-ca cacert.pem] [-cfg tolvek.cfg] [-n]";
  // Blanks inside the name itself would show up in `joined`; compare the tail.
  if (joined.size() < items.size() ||
      joined.compare(joined.size() - items.size(), items.size(), items) != 0) {
    fail("usage items lost", usage);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = split_words(input);
  try {
    const startup::CommandLineValues values = startup::parse_command_line(words);
    if (values.port) check_port(*values.port);
  } catch (const startup::CommandLineError& e) {
    if (std::string_view(e.what()).empty()) fail("empty error message", input);
  }
  check_usage(words[0], static_cast<int>(size % kWidthSpread) - kWidthOffset);
  return 0;
}
