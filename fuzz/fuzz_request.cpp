// Fuzzes the exchange: request line, header block, front-end error replies and
// body reading, through a scripted connection into HTTPHandler::handle(), as
// the server would run it.  The real parsing code runs; only the routes are
// stand-ins, in a handler subclass of this fuzzer's own.  Checks beyond the sanitizers: handle()
// never lets a failure escape, the reply starts as a head, a page or (simple request) the body, and
// a head is one write that no user text can end early.
//
// Input: byte 0 steers the peer (bits 0-3: piece size 1..16, or the whole
// input when 0; bit 4: the peer waits past the time-out at the end instead of
// ending its sending; bits 5-6: which write fails, 0 for none), the rest is
// what the peer sends.
//
// Build and run from the repository root:
//   make fuzz   (or scripts/fuzz.sh <seconds>)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "http/errors.h"
#include "http/handler.h"
#include "output/custom_io.h"
#include "support/fake_connection.h"

namespace {

// Stand-in routes that use every operation the real ones use.
class FuzzHandler final : public http::HTTPHandler {
 public:
  using http::HTTPHandler::HTTPHandler;

  void do_GET() override {
    if (header("X-Quiet")) return;  // a route that writes nothing
    do_httpresp(200, path());
    do_write(requestline());
    log_message(command() + " " + request_version());
  }

  void do_PUT() override {
    const auto length = header("Content-Length");
    if (!length) throw http::RequestError("no Content-Length");
    // No clamp: a huge length must cost only what actually arrives.
    const std::string body = read_body(std::strtoull(length->c_str(), nullptr, 10));
    do_httpresp(201, body);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::silence_output();
  if (size == 0) return 0;

  const unsigned steer = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t piece = (steer & 0x0F) == 0 ? bytes.size() + 1 : (steer & 0x0F);
  std::vector<testing_support::PeerStep> script;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    script.push_back(testing_support::data(std::string(bytes.substr(i, piece))));
  }
  if (steer & 0x10) script.push_back(testing_support::timeout());

  testing_support::FakeConnection conn(std::move(script));
  conn.fail_write_at = static_cast<int>((steer >> 5) & 0x03) - 1;
  FuzzHandler handler(conn);
  handler.handle();  // anything escaping here is a finding

  fuzz_support::check(!conn.closed && !conn.finished, "the handler ended the connection");
  if (!conn.writes.empty()) {
    const std::string& first = conn.writes.front();
    const bool head = first.rfind("HTTP/1.0 ", 0) == 0;
    const bool page = first.rfind("<!DOCTYPE HTML", 0) == 0;
    // A simple GET answers with the body alone: the path, which starts "/"
    // or is anything the request named.
    fuzz_support::check(head || page || conn.writes.size() <= 2, "unexpected first write");
    if (head)
      fuzz_support::check(first.find("\r\n\r\n") == first.size() - 4,
                          "head is not one whole write");
  }
  return 0;
}
