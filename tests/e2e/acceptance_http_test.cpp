// Black-box checks of the plain-HTTP service against the exact bytes it must
// send and log: the front end's own error replies and their limits, simple
// (two-word) requests, connection endings and time-outs, request error
// reports, the database and witness routes, and the final dump after SIGINT.
// Every log expectation is the whole set of lines one connection produced,
// with the client's own port, so a stray or missing line fails the case.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLineLimit = 65536;  // request line and header line, line end included
// Reply bodies compared byte for byte: the root welcome and the body sent for a missing database,
// each ending in a line feed.
const std::string kWelcome = "{\"couchdb\":\"Welcome\",\"version\":\"1.0.0\"}\n";
const std::string kNotFound = "{\"error\":\"not_found\",\"reason\":\"no_db_file\"}\n";

// One client connection that remembers its own port (the server logs it).
struct Exchange {
  // Every byte that arrived before the server closed or the deadline passed, in order.
  std::string reply;
  // The local port of the client socket, read right after connecting, so expected log lines can
  // name it.
  int client_port = 0;
  bool closed_by_server = false;  // end of stream (or reset) seen before the deadline
};

// Connects from `host`, sends the whole request, half-closes when asked, then collects bytes until
// the server closes or `seconds` pass; the reply is whatever arrived by then.
Exchange talk(int port, const std::string& request, const std::string& host = "::1",
              bool shutdown_write = true, double seconds = 5) {
  Exchange ex;
  const int fd = support::connect_loopback(port, host);
  // Only a failed connect throws; a failed send just stops sending.
  if (fd < 0) throw std::runtime_error("connect to " + host);
  ex.client_port = support::local_port(fd);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading it all
    sent += static_cast<std::size_t>(n);
  }
  // Half-closing lets the server see the end of input. The time-out cases keep the write side
  // open, so that only the server's own time-out ends them.
  if (shutdown_write) ::shutdown(fd, SHUT_WR);
  const auto t0 = Clock::now();
  char buf[65536];
  while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
    pollfd p{fd, POLLIN, 0};
    // Polling in 50 ms steps keeps checking the deadline while nothing arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero bytes and a receive error both count as the server ending the connection.
    if (n <= 0) {
      ex.closed_by_server = true;
      break;
    }
    ex.reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ex;
}

// "HTTP/1.0 <code> <reason>", Server, Date, then `extra` header lines and the empty line.
std::regex head_pattern(const std::string& status, const std::string& extra = "") {
  // Regex metacharacters in the status line are escaped, because reason phrases such as "Bad
  // request version ('FOO/1.0')" hold parentheses and dots.
  std::string esc =
      std::regex_replace(status + "\r\n", std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  // Anchored at the start of the reply: the Server value is one or more printable non-space ASCII
  // characters, the Date follows the "Sun, 06 Nov 1994 08:49:37 GMT" shape, and the `extra` lines
  // come right before the empty line that ends the head.
  return std::regex(
      "^" + esc +
      "Server: [!-~]+\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n" +
      extra + "\r\n");
}

// Splits "<head>\r\n\r\n<body>" after checking the head against `status`.
std::string body_after_head(const std::string& reply, const std::string& status,
                            const std::string& extra = "") {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(reply, m, head_pattern(status, extra)))
      << "expected head " << status << " in:\n"
      << reply.substr(0, 400);
  // With no match the whole reply is returned as the body, so the caller's comparison fails too
  // and shows the reply.
  return m.empty() ? reply : reply.substr(static_cast<std::size_t>(m.length(0)));
}

// Only <, > and & are escaped; the "P<&>T" case relies on this to find the reason, with entities,
// in the page.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// What every error page must carry: the HTML 4.01 Strict doctype, a title
// and heading naming an error response, and the three paragraphs in order.
void expect_error_page(const std::string& page, int code, const std::string& reason) {
  const std::string c = std::to_string(code);
  // rfind at position 0 returns 0 only when the page starts with the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"", 0), 0u) << page;
  EXPECT_NE(page.find("charset=utf-8"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>Error response</title>"), std::string::npos) << page;
  const std::size_t p1 = page.find("<p>Error code: " + c + "</p>");
  // The message paragraph holds the escaped reason followed by a full stop.
  const std::size_t p2 = page.find("<p>Message: " + html_escape(reason) + ".</p>");
  const std::size_t p3 = page.find("<p>Error code explanation: " + c + " - ");
  ASSERT_NE(p1, std::string::npos) << page;
  ASSERT_NE(p2, std::string::npos) << page;
  ASSERT_NE(p3, std::string::npos) << page;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  // The explanation paragraph must end its line with ".</p>", which is the five bytes before the
  // first line feed after it.
  EXPECT_EQ(page.substr(page.find('\n', p3) - 5, 5), ".</p>") << page;
}

class Acceptance : public ::testing::Test {
 protected:
  // Each case starts a fresh server; a case may interrupt it and call start again with more
  // arguments.
  void SetUp() override { start({}); }

  void start(std::vector<std::string> extra) {
    port = e2e::free_port();
    // Plain HTTP (-n) on a port found free just before; arguments in `extra` come last.
    std::vector<std::string> args{"-n", "-p", std::to_string(port), "-cfg", "/nonexistent"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc = std::make_unique<e2e::Process>(args, dir.path());
    // The readiness probe connects and closes at once, which logs nothing.
    ASSERT_TRUE(proc->wait_listening(port)) << proc->err();
    // Marking after start-up leaves the start banner out of what new_out returns, so expectations
    // hold only what connections produce.
    mark();
  }

  void mark() {
    out_mark = proc->out().size();
    err_mark = proc->err().size();
  }
  // Stdout and stderr since the last mark, stamps removed; then a new mark.
  std::string new_out() {
    // The whole stream is read again each time and cut at the mark, so output produced between two
    // calls is never lost.
    std::string all = proc->out();
    std::string s = e2e::strip_stamps(all.substr(out_mark));
    out_mark = all.size();
    return s;
  }
  std::string new_err() {
    std::string all = proc->err();
    std::string s = e2e::strip_stamps(all.substr(err_mark));
    err_mark = all.size();
    return s;
  }

  // Sends, waits for the server to close, and returns the reply.
  Exchange send(const std::string& request, const std::string& host = "::1") {
    // Waits at most talk's default 5 seconds; a server that keeps the connection open beyond that
    // fails the expectation.
    Exchange ex = talk(port, request, host);
    EXPECT_TRUE(ex.closed_by_server) << request.substr(0, 200);
    return ex;
  }
  // The log lines one connection is expected to leave, each "<host> : <port> - <msg>".
  static std::string lines(const Exchange& ex, const std::vector<std::string>& messages,
                           const std::string& host = "::1") {
    // One line per message, each with the client's port and a line feed; an empty list gives "",
    // which is how "nothing logged" is expected.
    std::string s;
    for (const auto& m : messages)
      s += host + " : " + std::to_string(ex.client_port) + " - " + m + "\n";
    return s;
  }

  e2e::TempDir dir;
  int port = 0;
  std::unique_ptr<e2e::Process> proc;
  std::size_t out_mark = 0, err_mark = 0;
};

// ---- front-end error replies ---------------------------------------------

struct ErrorCase {
  std::string name;
  std::string request;
  int code;
  std::string reason;       // reason phrase, also the error-reply message
  bool head;                // status line and header lines sent
  bool page;                // page sent (false only for HEAD)
  std::string requestline;  // as the access message shows it
};

TEST_F(Acceptance, FrontEndErrorRepliesSendHeadPageAndTwoLogLines) {
  // 100 header lines are refused, while the limits case shows that 99 are served.
  const std::string too_many = std::string("GET / HTTP/1.0\r\n") + [] {
    std::string h;
    for (int i = 0; i < 100; ++i) h += "X-N: v\r\n";
    return h;
  }() + "\r\n";
  const std::string long_header = "X: " + std::string(kLineLimit - 4, 'a') + "\r\n";  // 65537 bytes
  const std::vector<ErrorCase> cases = {
      {"bad version word", "GET / FOO/1.0\r\n\r\n", 400, "Bad request version ('FOO/1.0')", false,
       true, "GET / FOO/1.0"},
      {"version with two dots", "GET / HTTP/1.0.1\r\n\r\n", 400,
       "Bad request version ('HTTP/1.0.1')", false, true, "GET / HTTP/1.0.1"},
      {"bad version beats word count", "GET / x FOO\r\n\r\n", 400, "Bad request version ('FOO')",
       false, true, "GET / x FOO"},
      {"version 2.0", "GET / HTTP/2.0\r\n\r\n", 505, "Invalid HTTP version (2.0)", false, true,
       "GET / HTTP/2.0"},
      {"version 3.0 in four words", "GET / x HTTP/3.0\r\n\r\n", 505, "Invalid HTTP version (3.0)",
       false, true, "GET / x HTTP/3.0"},
      {"four words", "GET / x HTTP/1.0\r\n\r\n", 400, "Bad request syntax ('GET / x HTTP/1.0')",
       true, true, "GET / x HTTP/1.0"},
      {"one word", "GET\r\n\r\n", 400, "Bad request syntax ('GET')", false, true, "GET"},
      {"simple PUT", "PUT /x\r\n\r\n", 400, "Bad HTTP/0.9 request type ('PUT')", false, true,
       "PUT /x"},
      {"simple HEAD keeps its page", "HEAD /\r\n\r\n", 400, "Bad HTTP/0.9 request type ('HEAD')",
       false, true, "HEAD /"},
      {"POST", "POST / HTTP/1.0\r\n\r\n", 501, "Unsupported method ('POST')", true, true,
       "POST / HTTP/1.0"},
      {"DELETE", "DELETE /witness/ HTTP/1.1\r\n\r\n", 501, "Unsupported method ('DELETE')", true,
       true, "DELETE /witness/ HTTP/1.1"},
      {"lower-case get", "get / HTTP/1.0\r\n\r\n", 501, "Unsupported method ('get')", true, true,
       "get / HTTP/1.0"},
      {"HEAD leaves the page out", "HEAD / HTTP/1.1\r\n\r\n", 501, "Unsupported method ('HEAD')",
       true, false, "HEAD / HTTP/1.1"},
      {"markup characters escaped in the page", "P<&>T / HTTP/1.0\r\n\r\n", 501,
       "Unsupported method ('P<&>T')", true, true, "P<&>T / HTTP/1.0"},
      {"too many headers", too_many, 431, "Too many headers", true, true, "GET / HTTP/1.0"},
      {"too many headers, HEAD", "HEAD" + too_many.substr(3), 431, "Too many headers", true, false,
       "HEAD / HTTP/1.0"},
      {"too many headers, simple", "GET /\r\n" + too_many.substr(16), 431, "Too many headers",
       false, true, "GET /"},
      {"header line too long", "GET / HTTP/1.0\r\n" + long_header + "\r\n", 431, "Line too long",
       true, true, "GET / HTTP/1.0"},
      {"header line too long, simple", "GET /\r\n" + long_header + "\r\n", 431, "Line too long",
       false, true, "GET /"},
  };
  // Page length by code and reason length: a HEAD case compares its
  // Content-Length with the page that an earlier case of the same shape sent.
  std::map<std::string, std::size_t> page_sizes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shape key joins the code and the reason's length: "Unsupported method ('HEAD')" gives
    // "501:27", the same key as the earlier POST case, and "Too many headers" gives "431:16" for
    // both of its cases.
    const std::string shape = std::to_string(c.code) + ":" + std::to_string(c.reason.size());
    const Exchange ex = send(c.request);
    std::string page = ex.reply;
    if (c.head) {
      std::smatch m;
      // Content-Length is read from the reply first, then required at its place in the head by
      // body_after_head.
      const std::regex len_re("\r\nContent-Length: (\\d+)\r\n");
      ASSERT_TRUE(std::regex_search(ex.reply, m, len_re)) << ex.reply.substr(0, 300);
      const std::string length = m[1];
      page = body_after_head(ex.reply, "HTTP/1.0 " + std::to_string(c.code) + " " + c.reason,
                             "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\n"
                             "Content-Length: " +
                                 length + "\r\n");
      // A HEAD reply has no body, but its Content-Length must equal the page that the earlier case
      // of the same shape sent; that case must come first in the list.
      if (!c.page) {
        EXPECT_EQ(page, "");
        ASSERT_EQ(page_sizes.count(shape), 1u);
        EXPECT_EQ(length, std::to_string(page_sizes[shape]));
      } else {
        // When a page is sent, its byte count must match the Content-Length.
        EXPECT_EQ(std::to_string(page.size()), length);
      }
    }
    if (c.page) page_sizes[shape] = page.size();
    if (c.page) expect_error_page(page, c.code, c.reason);
    // Each error leaves exactly two lines: the error message, then the access line with "-" where
    // a size would stand.
    EXPECT_EQ(new_out(), lines(ex, {"code " + std::to_string(c.code) + ", message " + c.reason,
                                    "\"" + c.requestline + "\" " + std::to_string(c.code) + " -"}));
    EXPECT_EQ(new_err(), "");
  }
}

TEST_F(Acceptance, LimitsServeAtTheBoundAndRefuseOneByteMore) {
  // A request line of exactly 64 KiB with CR LF names a database; one byte more is 414.
  const std::string fixed = "GET // HTTP/1.0\r\n";
  // "GET // HTTP/1.0\r\n" is 17 bytes, so the name is 65519 bytes and the full line is exactly
  // 65536.
  const std::string name(kLineLimit - fixed.size(), 'n');
  const std::string line_at_limit = "GET /" + name + "/ HTTP/1.0\r\n";
  ASSERT_EQ(line_at_limit.size(), kLineLimit);
  Exchange ex = send(line_at_limit + "\r\n");
  // A missing database is answered 200 OK with the not-found body, not with an error status.
  EXPECT_EQ(body_after_head(ex.reply, "HTTP/1.0 200 OK"), kNotFound);
  EXPECT_EQ(new_out(), lines(ex, {"Database not found: " + name,
                                  "\"" + line_at_limit.substr(0, kLineLimit - 2) + "\" 200 -"}));

  ex = send("GET /" + name + "x/ HTTP/1.0\r\n\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ex.reply, m, std::regex("\r\nContent-Length: (\\d+)\r\n")));
  const std::string page = body_after_head(
      ex.reply, "HTTP/1.0 414 Request-URI Too Long",
      "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: " +
          std::string(m[1]) + "\r\n");
  EXPECT_EQ(std::to_string(page.size()), std::string(m[1]));
  expect_error_page(page, 414, "Request-URI Too Long");
  // After a 414 the access line shows an empty request line.
  EXPECT_EQ(new_out(), lines(ex, {"code 414, message Request-URI Too Long", "\"\" 414 -"}));

  // 99 header lines are served, also when the peer ends instead of an empty line.
  std::string headers;
  for (int i = 0; i < 99; ++i) headers += "X-N: v\r\n";
  // With "" the request ends with the half-close after the 99th header, instead of with an empty
  // line.
  for (const std::string end : {"\r\n", ""}) {
    ex = send("GET / HTTP/1.0\r\n" + headers + end);
    EXPECT_EQ(body_after_head(ex.reply, "HTTP/1.0 200 OK"), kWelcome);
    EXPECT_EQ(new_out(), lines(ex, {"\"GET / HTTP/1.0\" 200 -"}));
  }
  // A header line of exactly 64 KiB with its CR LF is served.
  ex = send("GET / HTTP/1.0\r\nX: " + std::string(kLineLimit - 5, 'a') + "\r\n\r\n");
  EXPECT_EQ(body_after_head(ex.reply, "HTTP/1.0 200 OK"), kWelcome);
  EXPECT_EQ(new_out(), lines(ex, {"\"GET / HTTP/1.0\" 200 -"}));
  EXPECT_EQ(new_err(), "");
}

// ---- request line forms and simple requests ------------------------------

TEST_F(Acceptance, RequestLineFormsAndSimpleRequests) {
  struct Case {
    std::string name, request, reply, log_requestline;
    int code;
  };
  const std::string head200 = "HTTP/1.0 200 OK";
  // A two-word request gets the body alone, with no status line or headers, and a 404 to one sends
  // nothing; each still leaves one access line.
  const std::vector<Case> cases = {
      {"simple GET gets the body alone", "GET /\r\n\r\n", kWelcome, "GET /", 200},
      {"simple GET without empty line, peer ends", "GET /", kWelcome, "GET /", 200},
      {"simple GET of a 404 sends nothing", "GET *\r\n\r\n", "", "GET *", 404},
      {"simple GET of a database", "GET /witness/\r\n\r\n", "{\"db_name\":\"witness\"}\n",
       "GET /witness/", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange ex = send(c.request);
    // The whole reply is compared, because no head is expected.
    EXPECT_EQ(ex.reply, c.reply);
    EXPECT_EQ(new_out(),
              lines(ex, {"\"" + c.log_requestline + "\" " + std::to_string(c.code) + " -"}));
  }

  // Versions below 2.0 are accepted; every listed white-space byte splits words.
  const std::vector<std::pair<std::string, std::string>> served = {
      {"GET / HTTP/1.5\r\n\r\n", "GET / HTTP/1.5"},
      {"GET / HTTP/0.8\r\n\r\n", "GET / HTTP/0.8"},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /witness/ HTTP/1.1\r\n\r\n",
       "GET / HTTP/1.1"},
      {"GET / HTTP/1.0\n\n", "GET / HTTP/1.0"},
      {"GET / HTTP/1.0\r\r\n\r\n", "GET / HTTP/1.0"},
      {"GET / HTTP/1.0", "GET / HTTP/1.0"},
      {"GET\t/\x0bHTTP/1.0\r\n\r\n", "GET\t/\x0bHTTP/1.0"},
      {"GET\x1c/\x1fHTTP/1.0\r\n\r\n", "GET\x1c/\x1fHTTP/1.0"},
      {"GET\x85/\xa0HTTP/1.0\r\n\r\n", "GET\xc2\x85/\xc2\xa0HTTP/1.0"},  // logged as UTF-8
      {"  GET   /   HTTP/1.0  \r\n\r\n", "  GET   /   HTTP/1.0  "},
  };
  // In the keep-alive case only the first request is expected to be answered and logged; the
  // second one on the same connection gets nothing.
  for (const auto& [request, logged] : served) {
    SCOPED_TRACE(request);
    const Exchange ex = send(request);
    EXPECT_EQ(body_after_head(ex.reply, head200), kWelcome);
    EXPECT_EQ(new_out(), lines(ex, {"\"" + logged + "\" 200 -"}));
  }
  EXPECT_EQ(new_err(), "");
}

TEST_F(Acceptance, SilentEndingsAndTimeOuts) {
  // Nothing, an empty line, or white space alone: no reply and no log line.
  for (const std::string request : {"", "\r\n", "\n", " \t\r\n"}) {
    SCOPED_TRACE(request);
    const Exchange ex = send(request);
    EXPECT_EQ(ex.reply, "");
  }
  // A later request shows that nothing was logged for them.
  Exchange ex = send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(new_out(), lines(ex, {"\"GET / HTTP/1.0\" 200 -"}));

  // Peers that stop sending but keep the connection open time out (default
  // 0.15 s); no reply, one time-out line, nothing on standard error.
  const std::vector<std::string> stalls = {
      "",                            // connects and sends nothing
      "GET /",                       // simple request without its line end
      "GET /\r\n",                   // simple request without the empty line
      "GET / HTTP/1.0\r\nX: y\r\n",  // header block never ended
      "PUT /witness/c1:m1 HTTP/1.0\r\nContent-Length: 10\r\n\r\n{\"a\":1}",  // short body
      "PUT /witness/c1:m1 HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 7\r\n\r\n",
  };
  for (const auto& request : stalls) {
    SCOPED_TRACE(request);
    // Without a half-close only the server's time-out can end the connection; 5 s is how long the
    // client waits.
    ex = talk(port, request, "::1", /*shutdown_write=*/false, 5);
    EXPECT_TRUE(ex.closed_by_server);
    EXPECT_EQ(ex.reply, "");  // in particular no "100 Continue"
    const std::string out = new_out();
    // The line must start with the time-out prefix for this client's port; the text after it is
    // not checked.
    EXPECT_EQ(out.rfind("::1 : " + std::to_string(ex.client_port) + " - Request timed out: ", 0),
              0u)
        << out;
    // Exactly one line feed means exactly one line for the stalled connection.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  EXPECT_EQ(new_err(), "");
  // Nothing of the timed-out writes was stored.
  ex = send("GET /witness/audit?key=[\"c1\"]&include HTTP/1.0\r\n\r\n");
  EXPECT_EQ(body_after_head(ex.reply, "HTTP/1.0 200 OK"), "{\"total_rows\":0,\"rows\":[]}\n");
}

TEST_F(Acceptance, RequestErrorReportThenTheNextConnectionIsServed) {
  struct Case {
    std::string name, request, host;
  };
  const std::vector<Case> cases = {
      {"PUT path without a slash", "PUT * HTTP/1.0\r\n\r\n", "::1"},
      {"witness write without Content-Length", "PUT /witness/c1:m1 HTTP/1.0\r\n\r\n", "::1"},
      {"witness body that is no JSON value, IPv4 peer",
       "PUT /witness/c1:m1 HTTP/1.0\r\nContent-Length: 10\r\n\r\n{\"a\": no }", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange ex = send(c.request, c.host);
    // A request error gives no reply and no line on standard output; the report goes to standard
    // error instead.
    EXPECT_EQ(ex.reply, "");
    EXPECT_EQ(new_out(), "");
    const std::string err = new_err();
    // An IPv4 peer appears as an IPv4-mapped IPv6 address, because the server listens on "::".
    const std::string host = c.host == "::1" ? "::1" : "::ffff:" + c.host;
    // After stamps are removed, each report line starts "STDERR: "; the first and last lines are a
    // rule of 40 dashes.
    const std::string rule = "STDERR: " + std::string(40, '-') + "\n";
    ASSERT_GE(err.size(), 2 * rule.size()) << err;
    EXPECT_EQ(err.substr(0, rule.size()), rule) << err;
    EXPECT_EQ(err.substr(err.size() - rule.size()), rule) << err;
    // The second line names the full address record: host, port, flow, scope.
    const std::string second = err.substr(rule.size(), err.find('\n', rule.size()) - rule.size());
    EXPECT_NE(second.find("'" + host + "', " + std::to_string(ex.client_port) + ", 0, 0"),
              std::string::npos)
        << err;
    // The raw standard error is checked, before stamps are removed, so that every line of the
    // report carries a stamp.
    EXPECT_TRUE(e2e::all_lines_stamped(proc->err()));
  }
  // A normal reply right after the reports shows that the server kept serving.
  const Exchange ok = send("GET / HTTP/1.0\r\n\r\n", "127.0.0.1");
  EXPECT_EQ(body_after_head(ok.reply, "HTTP/1.0 200 OK"), kWelcome);
  EXPECT_EQ(new_out(), lines(ok, {"\"GET / HTTP/1.0\" 200 -"}, "::ffff:127.0.0.1"));
}

// ---- database routes ------------------------------------------------------

struct RouteCase {
  std::string method, path;
  std::string status;  // "" when no reply at all
  std::string body;
  std::vector<std::string> before;  // log lines before the access message
  std::vector<std::string> after;   // log lines after it
};

std::string put_request(const std::string& path, const std::string& body, bool with_length = true) {
  // With `with_length` false the Content-Length header is left out but the body is still appended;
  // the route cases pass an empty body.
  return "PUT " + path + " HTTP/1.0\r\n" +
         (with_length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") + "\r\n" +
         body;
}

TEST_F(Acceptance, DatabaseRoutesRepliesAndLogLines) {
  // The dump of the store at start: only the witness database, indented four spaces.
  const std::string dump0 = "qdb dump: {\n    \"witness\": {}\n}\n";
  // The cases run in order and build on one another. The first PUT of "/" creates the database
  // with the empty name and answers 201; the second finds it and answers 200 with no body, and a
  // later GET of "//" then finds it.
  const std::vector<RouteCase> cases = {
      {"GET", "/?x", "", "", {"Unhandled GET request: /?x"}, {}},
      {"GET", "//", "HTTP/1.0 200 OK", kNotFound, {"Database not found: "}, {}},
      {"GET", "/qdbdump", "HTTP/1.0 200 OK", dump0, {}, {dump0}},
      {"PUT", "/", "HTTP/1.0 201 Created", "{\"db_name\":\"\"}\n", {"Add database: "}, {}},
      {"PUT", "/", "HTTP/1.0 200 OK", "", {}, {}},
      {"GET", "//", "HTTP/1.0 200 OK", "{\"db_name\":\"\"}\n", {}, {}},
      {"GET", "/witness/", "HTTP/1.0 200 OK", "{\"db_name\":\"witness\"}\n", {}, {}},
      {"PUT", "/witness/", "HTTP/1.0 200 OK", "", {}, {}},
      {"GET", "/nosuch/", "HTTP/1.0 200 OK", kNotFound, {"Database not found: nosuch"}, {}},
      {"GET", "/audit/", "HTTP/1.0 200 OK", kNotFound, {"Database not found: audit"}, {}},
      {"GET", "/qdbdump/", "HTTP/1.0 200 OK", kNotFound, {"Database not found: qdbdump"}, {}},
      {"GET", "/x/auditqdbdump", "", "", {}, {}},
      {"GET", "%2F", "HTTP/1.0 200 OK", kWelcome, {}, {}},
      {"GET", "*", "HTTP/1.0 404 Not Found", "", {}, {}},
      {"GET", "/a%2Fb/", "", "", {"Unhandled GET request: /a/b/"}, {}},
      {"PUT",
       "/a%2Fb/",
       "HTTP/1.0 201 Created",
       "{\"db_name\":\"a%2Fb\"}\n",
       {"Add database: a%2Fb"},
       {}},
      {"GET", "/a%252Fb/", "HTTP/1.0 200 OK", "{\"db_name\":\"a%2Fb\"}\n", {}, {}},
      {"GET", "/%FF/", "HTTP/1.0 200 OK", kNotFound, {"Database not found: \xEF\xBF\xBD"}, {}},
      {"GET", "/%E2%82/", "HTTP/1.0 200 OK", kNotFound, {"Database not found: \xEF\xBF\xBD"}, {}},
      {"GET",
       "/%F0%80%80/",
       "HTTP/1.0 200 OK",
       kNotFound,
       {"Database not found: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
       {}},
      {"GET",
       "/%C3\xE9%41/",
       "HTTP/1.0 200 OK",
       kNotFound,
       {"Database not found: \xEF\xBF\xBD\xC3\xA9"
        "A"},
       {}},
      {"GET", "/%zz%4%/", "HTTP/1.0 200 OK", kNotFound, {"Database not found: %zz%4%"}, {}},
      {"PUT",
       "/\xE9/",
       "HTTP/1.0 201 Created",
       "{\"db_name\":\"\xC3\xA9\"}\n",
       {"Add database: \xC3\xA9"},
       {}},
      {"GET", "/%C3%A9/", "HTTP/1.0 200 OK", "{\"db_name\":\"\xC3\xA9\"}\n", {}, {}},
      {"PUT",
       "/100%s/",
       "HTTP/1.0 201 Created",
       "{\"db_name\":\"100%s\"}\n",
       {"Add database: 100%s"},
       {}},
      {"PUT",
       "/q\"q/",
       "HTTP/1.0 201 Created",
       "{\"db_name\":\"q\"q\"}\n",
       {"Add database: q\"q"},
       {}},
      {"GET",
       "/new/audit?key=[\"k\"]&include",
       "HTTP/1.0 200 OK",
       "{\"total_rows\":0,\"rows\":[]}\n",
       {},
       {}},
      {"GET", "/new/", "HTTP/1.0 200 OK", "{\"db_name\":\"new\"}\n", {}, {}},
      {"PUT", "/new/", "HTTP/1.0 200 OK", "", {}, {}},
      {"PUT", "/B/", "HTTP/1.0 201 Created", "{\"db_name\":\"B\"}\n", {"Add database: B"}, {}},
      {"PUT", "/nothing/here", "", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const std::string request =
        c.method == "GET" ? "GET " + c.path + " HTTP/1.0\r\n\r\n" : put_request(c.path, "", false);
    const Exchange ex = send(request);
    std::vector<std::string> log = c.before;
    // An empty status means the server closed without sending a byte.
    if (c.status.empty()) {
      EXPECT_EQ(ex.reply, "");
    } else {
      EXPECT_EQ(body_after_head(ex.reply, c.status), c.body);
      // The access message shows the request line as Latin-1 text in UTF-8.
      std::string line;
      // Bytes of 0x80 and above become two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
      // 0xA9.
      for (unsigned char ch : c.method + " " + c.path + " HTTP/1.0") {
        if (ch < 0x80)
          line += static_cast<char>(ch);
        else {
          line += static_cast<char>(0xC0 | (ch >> 6));
          line += static_cast<char>(0x80 | (ch & 0x3F));
        }
      }
      // substr(9, 3) takes the code from "HTTP/1.0 201 Created", which is "201".
      log.push_back("\"" + line + "\" " + c.status.substr(9, 3) + " -");
    }
    // Lines expected after the access line, such as the dump text, go last.
    log.insert(log.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(new_out(), lines(ex, log));
  }
  const Exchange dump = send("GET /qdbdump HTTP/1.0\r\n\r\n");
  // The dump lists the databases in sorted order, with names such as "a%2Fb" and "100%s" kept
  // exactly as they were created.
  EXPECT_EQ(body_after_head(dump.reply, "HTTP/1.0 200 OK"),
            "qdb dump: {\n    \"\": {},\n    \"100%s\": {},\n    \"B\": {},\n    \"a%2Fb\": {},\n"
            "    \"new\": {\n        \"k\": {}\n    },\n    \"q\\\"q\": {},\n    \"witness\": {},\n"
            "    \"\\u00e9\": {}\n}\n");
  EXPECT_EQ(new_err(), "");
}

// ---- witness writes and audit view ---------------------------------------

TEST_F(Acceptance, WitnessWritesAuditRowsAndTheFinalDump) {
  struct Write {
    std::string path, body;
    std::string cluster;  // "" with `fails`
    bool fails = false;
  };
  // The writes run in order. Rewriting o:m2 replaces its value, but the audit keeps the key at its
  // first position, so its rows read 3 then 2.
  const std::vector<Write> writes = {
      {"/witness/k1:a", "{\"a\": 1}", "k1"},
      {"/witness/k1:b", "{\"a\": \"x\"}", "k1"},
      {"/witness/k1:c", "{\"a\":1}\n", "k1"},
      {"/witness/k1:d", "{\"n\":\"a b\"}", "k1"},
      {"/witness/k1:e", "{\"n\":\"\xC3\xA9\"}", "k1"},
      {"/witness/k1:f", "{\"n\":\"\\u00e9\"}", "k1"},
      {"/witness/k1:g", "\"\xFF\"", "", true},
      {"/witness/k1:h", "{\"n\":\"a\tb\"}", "", true},
      {"/witness/k2:a", "5", "k2"},
      {"/witness/k2:b", "-0", "k2"},
      {"/witness/k2:c", "1e2", "k2"},
      {"/witness/k2:d", "1E400", "k2"},
      {"/witness/k2:e", "[NaN,-Infinity,1e16,1e15,1.5e-07,-0.0,123456789012345678901234567890]",
       "k2"},
      {"/witness/k2:f", "{\"b\":1,\"a\":2,\"b\":3}", "k2"},
      {"/witness/k3:a", "", "", true},
      {"/witness", "1", "", true},
      {"/witness/c1:m1/", "1", "c1"},
      {"/witness/c1:m1/extra", "2", "c1"},
      {"x/witness/c1:m1", "3", "c1"},
      {"/witness/c1:m1?x=1", "4", "c1"},
      {"/witness/c1%3Am1", "5", "c1%3Am1"},
      {"/witness//", "6", ""},
      {"/witness/o:m2", "1", "o"},
      {"/witness/o:m1", "2", "o"},
      {"/witness/o:m2", "3", "o"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.path + " " + w.body);
    const Exchange ex = send(put_request(w.path, w.body));
    // A rejected write gets no reply and no access line, but leaves a report on standard error.
    if (w.fails) {
      EXPECT_EQ(ex.reply, "");
      EXPECT_EQ(new_out(), "");
      EXPECT_NE(new_err(), "");
    } else {
      // The reply names the cluster taken from the path, and the revision is always "1".
      EXPECT_EQ(body_after_head(ex.reply, "HTTP/1.0 201 Created"),
                "{\"ok\":true,\"db_name\":\"" + w.cluster + "\",\"rev\":\"1\"}\n");
      EXPECT_EQ(new_out(), lines(ex, {"\"PUT " + w.path + " HTTP/1.0\" 201 -"}));
    }
  }
  // Paths holding "/_" and other PUT fall-through: no reply, nothing logged.
  for (const std::string path : {"/witness/_x", "/witness/c1:m1/_rev", "/other/c1:m1"}) {
    EXPECT_EQ(send(put_request(path, "7")).reply, "") << path;
  }
  EXPECT_EQ(new_out(), "");
  EXPECT_EQ(new_err(), "");

  // One audit row as expected in the reply: the cluster under "tkid", a fixed revision, and the
  // stored document.
  auto row = [](const std::string& key, const std::string& doc) {
    return "{\"tkid\":\"" + key + "\",\"_rev\":\"1\",\"doc\":" + doc + "}";
  };
  struct Audit {
    std::string path, body;
  };
  // The k2 rows show how stored values are written back: "-0" as 0, "1e2" as 100.0, "1E400" as
  // Infinity, and a repeated key keeping its first position with its last value, as in
  // {"b":3,"a":2}.
  const std::vector<Audit> audits = {
      {"/witness/audit?key=%5B%22k1%22%5D&include",
       "{\"total_rows\":6,\"rows\":[" + row("k1", "{\"a\":1}") + "," + row("k1", "{\"a\":\"x\"}") +
           "," + row("k1", "{\"a\":1}") + "," + row("k1", "{\"n\":\"a b\"}") + "," +
           row("k1", "{\"n\":\"\\u00e9\"}") + "," + row("k1", "{\"n\":\"\\u00e9\"}") + "]}\n"},
      {"/witness/audit?key=[\"k2\"]&include",
       "{\"total_rows\":6,\"rows\":[" + row("k2", "5") + "," + row("k2", "0") + "," +
           row("k2", "100.0") + "," + row("k2", "Infinity") + "," +
           row("k2",
               "[NaN,-Infinity,1e+16,1000000000000000.0,1.5e-07,-0.0,"
               "123456789012345678901234567890]") +
           "," + row("k2", "{\"b\":3,\"a\":2}") + "]}\n"},
      {"/witness/audit?key=[\"c1\"]&include",
       "{\"total_rows\":2,\"rows\":[" + row("c1", "3") + "," + row("c1", "4") + "]}\n"},
      {"/witness/audit?key=[\"c1%253Am1\"]&include",
       "{\"total_rows\":1,\"rows\":[" + row("c1%3Am1", "5") + "]}\n"},
      {"/witness/audit?key=[\"c1%3Am1\"]&include", "{\"total_rows\":0,\"rows\":[]}\n"},
      {"/witness/audit?key=[\"o\"]&include",
       "{\"total_rows\":2,\"rows\":[" + row("o", "3") + "," + row("o", "2") + "]}\n"},
      {"/witness/\"]&includeaudit?key=[\"x",
       "{\"total_rows\":1,\"rows\":[" + row("", "6") + "]}\n"},
      {"/witness/audit?key=[\"never\"]&include", "{\"total_rows\":0,\"rows\":[]}\n"},
      {"/audit?key=[\"c1\"]&include", "{\"total_rows\":0,\"rows\":[]}\n"},
      {"/witness/audit?key=[\"c\"1\"]&include", "{\"total_rows\":0,\"rows\":[]}\n"},
  };
  // Auditing an unknown cluster, as with "never" or "c\"1", leaves an empty node that shows up in
  // the final dump; the audit outside witness adds node c1 under the database with the empty name.
  for (const auto& a : audits) {
    SCOPED_TRACE(a.path);
    const Exchange ex = send("GET " + a.path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(body_after_head(ex.reply, "HTTP/1.0 200 OK"), a.body);
    EXPECT_EQ(new_out(), lines(ex, {"\"GET " + a.path + " HTTP/1.0\" 200 -"}));
  }
  // A marker missing: no reply, no log line, no node created.
  EXPECT_EQ(send("GET /witness/audit?key=[\"z\"]&limit=1&include HTTP/1.0\r\n\r\n").reply, "");
  EXPECT_EQ(new_out(), "");

  // SIGINT ends the server with status 0; the dump between its "==========" rulers comes before
  // the stop banner.
  EXPECT_EQ(proc->interrupt(), 0);
  // The host "::" followed by ":" and the port reads as ":::" in the stop banner.
  const std::string tail =
      "==========\n{\n    \"\": {\n        \"c1\": {}\n    },\n    \"witness\": {\n"
      "        \"\": {\n            \"\": 6\n        },\n"
      "        \"c\\\"1\": {},\n"
      "        \"c1\": {\n            \"c1:m1\": 3,\n            \"c1:m1?x=1\": 4\n        },\n"
      "        \"c1%3Am1\": {\n            \"c1%3Am1\": 5\n        },\n"
      "        \"c1:m1\": {},\n"
      "        \"k1\": {\n            \"k1:a\": {\n                \"a\": 1\n            },\n"
      "            \"k1:b\": {\n                \"a\": \"x\"\n            },\n"
      "            \"k1:c\": {\n                \"a\": 1\n            },\n"
      "            \"k1:d\": {\n                \"n\": \"a b\"\n            },\n"
      "            \"k1:e\": {\n                \"n\": \"\\u00e9\"\n            },\n"
      "            \"k1:f\": {\n                \"n\": \"\\u00e9\"\n            }\n        },\n"
      "        \"k2\": {\n            \"k2:a\": 5,\n            \"k2:b\": 0,\n"
      "            \"k2:c\": 100.0,\n            \"k2:d\": Infinity,\n            \"k2:e\": [\n"
      "                NaN,\n                -Infinity,\n                1e+16,\n"
      "                1000000000000000.0,\n                1.5e-07,\n                -0.0,\n"
      "                123456789012345678901234567890\n            ],\n"
      "            \"k2:f\": {\n                \"a\": 2,\n                \"b\": 3\n            "
      "}\n"
      "        },\n"
      "        \"never\": {},\n"
      "        \"o\": {\n            \"o:m1\": 2,\n            \"o:m2\": 3\n        }\n    "
      "}\n}\n==========\nSelvane STOP  - :::" +
      std::to_string(port) + "  Version:1.0.0\n";
  const std::string out = new_out();
  EXPECT_EQ(out, tail);
}

// ---- interrupt while a connection is open --------------------------------

TEST_F(Acceptance, InterruptDuringAnExchangeClosesItAndDumpsTheStore) {
  // A long time-out so that the connection is surely still open at SIGINT.
  proc->interrupt();
  // Restarts with a 30-second time-out, so the half-sent request below is still waiting when the
  // interrupt arrives.
  start({"--sockettimeout", "30"});
  Exchange ok = send(put_request("/witness/c9:m1", "{\"k\":1}"));
  EXPECT_EQ(body_after_head(ok.reply, "HTTP/1.0 201 Created"),
            "{\"ok\":true,\"db_name\":\"c9\",\"rev\":\"1\"}\n");
  // Reads and discards the output so far, so the final expectation holds only what the interrupt
  // produces.
  new_out();

  const int fd = support::connect_loopback(port);
  ASSERT_GE(fd, 0);
  // The 16 bytes are the request line alone; the header block is never ended.
  ASSERT_GT(::send(fd, "GET / HTTP/1.0\r\n", 16, MSG_NOSIGNAL), 0);
  ::usleep(300 * 1000);  // the server is now waiting for the header block
  const auto t0 = Clock::now();
  EXPECT_EQ(proc->interrupt(), 0);
  // The interrupt must end the process well before the 30-second time-out would.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 10.0);
  char c;
  pollfd p{fd, POLLIN, 0};
  // The socket turns readable because the server closes it; the receive then gets no data.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_LE(::recv(fd, &c, 1, 0), 0);  // closed with no byte
  ::close(fd);
  // The open connection leaves neither a time-out line nor an access line, only the dump and the
  // stop banner.
  EXPECT_EQ(new_out(),
            "==========\n{\n    \"witness\": {\n        \"c9\": {\n            \"c9:m1\": {\n"
            "                \"k\": 1\n            }\n        }\n    }\n}\n==========\n"
            "Selvane STOP  - :::" +
                std::to_string(port) + "  Version:1.0.0\n");
  EXPECT_EQ(new_err(), "");
}

}  // namespace
