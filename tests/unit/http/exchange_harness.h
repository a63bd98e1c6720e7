// Runs one exchange of HTTPHandler over a FakeConnection with the test
// routes and collects what went to the wire and to the output streams.
#pragma once
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "http/handler.h"
#include "probe_handler.h"
#include "support/fake_connection.h"

namespace exchange_harness {

using testing_support::CapturedOutput;
using testing_support::FakeConnection;
using testing_support::PeerStep;

// The body the "/" route sends; rows expect it as the write that follows the head.
inline const std::string kWelcome = "{\"couchdb\":\"Welcome\",\"version\":\"9.9\"}\n";
// The rule of 40 dashes that opens and closes every error report.
inline const std::string kRule = std::string(40, '-') + "\n";

// closed records whether handle() closed the connection itself; every exchange row expects it to
// stay false.
struct Result {
  std::vector<std::string> writes;  // Date values replaced by "*"
  std::vector<std::string> out;     // request log lines without "<host> : <port> - "
  std::vector<std::string> err;
  bool closed = false;
};

// The Date value changes from run to run, so the first header of IMF-fixdate form is replaced by
// "*" to let heads compare equal to head() and error_head(). format_first_only leaves any later
// match untouched.
inline std::string mask_date(const std::string& s) {
  static const std::regex date(
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
      "\\d{2}:\\d{2}:\\d{2} GMT\r\n");
  return std::regex_replace(s, date, "Date: *\r\n", std::regex_constants::format_first_only);
}

// Runs one exchange; `chunk` > 0 cuts every data step into pieces of that size.
inline Result run(std::vector<PeerStep> script, std::size_t chunk = 0, int fail_write_at = -1) {
  // Cutting keeps the order of the steps: chunk 1000 turns a 2500-byte data step into pieces of
  // 1000, 1000 and 500, and time-out, reset and interrupt steps stay where they were between them.
  if (chunk > 0) {
    std::vector<PeerStep> cut;
    for (auto& step : script) {
      if (step.kind != PeerStep::kData) {
        cut.push_back(step);
        continue;
      }
      for (std::size_t i = 0; i < step.bytes.size(); i += chunk) {
        cut.push_back(testing_support::data(step.bytes.substr(i, chunk)));
      }
    }
    script = std::move(cut);
  }
  CapturedOutput captured;
  FakeConnection conn(std::move(script));
  conn.fail_write_at = fail_write_at;
  http_test::ProbeHandler handler(conn);
  handler.handle();

  Result r;
  // Only writes that begin with "HTTP/" are treated as heads and get their date masked. Bodies and
  // pages sent alone are kept exactly as written.
  for (const auto& w : conn.writes) r.writes.push_back(w.rfind("HTTP/", 0) == 0 ? mask_date(w) : w);
  // Every output line must start with the default peer's prefix and end in a newline. Both are
  // stripped, so rows name the message alone.
  const std::string prefix = "::1 : 5555 - ";
  for (const auto& line : captured.out.writes()) {
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    EXPECT_EQ(line.back(), '\n');
    r.out.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
  }
  r.err = captured.err.writes();
  r.closed = conn.closed;
  return r;
}

inline Result run(const std::string& request, std::size_t chunk = 0) {
  return run({testing_support::data(request)}, chunk);
}

// The status line says HTTP/1.0 whatever version was asked for: rows with HTTP/1.1 requests expect
// this same head.
inline std::string head(int code, const std::string& reason) {
  return "HTTP/1.0 " + std::to_string(code) + " " + reason +
         "\r\nServer: tolvek\r\nDate: *\r\n\r\n";
}

// Adds Connection: close, the HTML content type and a Content-Length of page_bytes. Callers take
// that count from error_page() with the same code and reason, so the head matches the page byte
// for byte.
inline std::string error_head(int code, const std::string& reason_bytes, std::size_t page_bytes) {
  return "HTTP/1.0 " + std::to_string(code) + " " + reason_bytes +
         "\r\nServer: tolvek\r\nDate: *\r\nConnection: close\r\n"
         "Content-Type: text/html;charset=utf-8\r\nContent-Length: " +
         std::to_string(page_bytes) + "\r\n\r\n";
}

// The quoted request line, the status code, and "-" where a size would stand.
inline std::string access_line(const std::string& requestline, int code) {
  return "\"" + requestline + "\" " + std::to_string(code) + " -";
}

// A refused request logs two lines: "code N, message R" and then the access line.
inline std::vector<std::string> error_log(int code, const std::string& reason,
                                          const std::string& requestline) {
  return {"code " + std::to_string(code) + ", message " + reason, access_line(requestline, code)};
}

}  // namespace exchange_harness
