// The size and count limits of the request line and the header block, each
// at its boundary and one past it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_harness.h"
#include "http/error_page.h"

namespace {

using namespace exchange_harness;

// "GET /aaa… HTTP/1.0\r\n" of exactly `total` bytes.
std::string request_line_of(std::size_t total) {
  // The frame is the shortest line, with the path "/", so the run of 'a' fills exactly total − 16
  // bytes; total 20 gives "GET /aaaa HTTP/1.0\r\n". The CR LF counts toward the total.
  const std::string frame = "GET / HTTP/1.0\r\n";
  std::string line = "GET /" + std::string(total - frame.size(), 'a') + " HTTP/1.0\r\n";
  EXPECT_EQ(line.size(), total);
  return line;
}

// "X-Probe: vvv…\r\n" of exactly `total` bytes.
std::string header_line_of(std::size_t total) {
  // The frame is 11 bytes, so the value is total − 11 bytes of 'v', which the /header route echoes
  // back.
  const std::string frame = "X-Probe: \r\n";
  return "X-Probe: " + std::string(total - frame.size(), 'v') + "\r\n";
}

// n distinct fields "H0: x" to "H<n-1>: x", so no field repeats.
std::string headers(int n) {
  std::string block;
  for (int i = 0; i < n; ++i) block += "H" + std::to_string(i) + ": x\r\n";
  return block;
}

// With 1000-byte reads a 64 KiB line spans many reads, so the limit must hold across read
// boundaries.
constexpr std::size_t kChunk = 1000;  // cuts lines across many reads

// kMaxRequestLine includes the CR LF: a line of exactly that size is served (404 for the long
// path) and logged without its line end. One byte more gives 414 with a head, and the access line
// shows "" because the line was never accepted.
TEST(ExchangeLimits, RequestLineOf64KiBIsServedOneMoreByteGets414) {
  const std::string fits = request_line_of(http::kMaxRequestLine);
  Result r = run(fits + "\r\n", kChunk);
  EXPECT_EQ(r.writes, std::vector<std::string>{head(404, "Not Found")});
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(r.out[0], access_line(fits.substr(0, fits.size() - 2), 404));

  r = run(request_line_of(http::kMaxRequestLine + 1) + "\r\n", kChunk);
  const std::string page = http::error_page(414, "Request-URI Too Long");
  EXPECT_EQ(r.writes,
            (std::vector<std::string>{error_head(414, "Request-URI Too Long", page.size()), page}));
  EXPECT_EQ(r.out,
            (std::vector<std::string>{"code 414, message Request-URI Too Long", "\"\" 414 -"}));
}

// Without any line feed the limit still fires once the bytes pass it, and the second output line
// is the empty access line.
TEST(ExchangeLimits, OverlongRequestLineWithoutLineFeedGets414) {
  const Result r = run(std::string(http::kMaxRequestLine + 1, 'G'), kChunk);
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(r.out[1], "\"\" 414 -");
}

// 98 numbered fields plus X-Probe make 99 fields, which are served; 100 fields are refused with
// 431 "Too many headers".
TEST(ExchangeLimits, NinetyNineHeadersAreServedOneHundredGet431) {
  Result r = run("GET /header HTTP/1.0\r\n" + headers(98) + "X-Probe: last\r\n\r\n");
  EXPECT_EQ(r.writes, (std::vector<std::string>{head(200, "OK"), "last"}));

  r = run("GET /header HTTP/1.0\r\n" + headers(100) + "\r\n");
  const std::string page = http::error_page(431, "Too many headers");
  EXPECT_EQ(r.writes,
            (std::vector<std::string>{error_head(431, "Too many headers", page.size()), page}));
  EXPECT_EQ(r.out, error_log(431, "Too many headers", "GET /header HTTP/1.0"));
}

// The first run's single write is the head of /empty, so 99 fields ended by the peer are served.
TEST(ExchangeLimits, NinetyNineHeadersEndedByThePeerAreServedOneHundredAreNot) {
  // The end of the peer's sending is read like the empty line and counts.
  EXPECT_EQ(run("GET /empty HTTP/1.0\r\n" + headers(99)).writes.size(), 1u);
  const Result r = run("GET /empty HTTP/1.0\r\n" + headers(100));
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(r.out[0], "code 431, message Too many headers");
}

TEST(ExchangeLimits, HeaderLineOf64KiBIsServedOneMoreByteGets431) {
  const std::string fits = header_line_of(http::kMaxHeaderLine);
  ASSERT_EQ(fits.size(), http::kMaxHeaderLine);
  Result r = run("GET /header HTTP/1.0\r\n" + fits + "\r\n", kChunk);
  ASSERT_EQ(r.writes.size(), 2u);
  // The echoed value is the full line less the 11 bytes of "X-Probe: " and CR LF.
  EXPECT_EQ(r.writes[1], std::string(http::kMaxHeaderLine - 11, 'v'));

  r = run("GET /header HTTP/1.0\r\n" + header_line_of(http::kMaxHeaderLine + 1) + "\r\n", kChunk);
  const std::string page = http::error_page(431, "Line too long");
  EXPECT_EQ(r.writes,
            (std::vector<std::string>{error_head(431, "Line too long", page.size()), page}));
  EXPECT_EQ(r.out, error_log(431, "Line too long", "GET /header HTTP/1.0"));
}

// A request line without a version gets the 431 page with no head in front, for too many fields
// and for an overlong field alike.
TEST(ExchangeLimits, SimpleRequestGets431PageAlone) {
  Result r = run("GET /\r\n" + headers(100) + "\r\n");
  EXPECT_EQ(r.writes, std::vector<std::string>{http::error_page(431, "Too many headers")});

  r = run("GET /\r\n" + header_line_of(http::kMaxHeaderLine + 1), kChunk);
  EXPECT_EQ(r.writes, std::vector<std::string>{http::error_page(431, "Line too long")});
}

// For HEAD the 431 head is sent alone, still announcing the page's Content-Length.
TEST(ExchangeLimits, HeadWithTooManyHeadersGetsHeadOnly) {
  const Result r = run("HEAD / HTTP/1.0\r\n" + headers(100) + "\r\n");
  const std::string page = http::error_page(431, "Too many headers");
  EXPECT_EQ(r.writes, std::vector<std::string>{error_head(431, "Too many headers", page.size())});
}

}  // namespace
