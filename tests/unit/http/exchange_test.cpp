// The one-request exchange driven through a scripted connection: what goes on
// the wire, write by write, and what goes to the two output streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_harness.h"
#include "http/error_page.h"
#include "text/utf8.h"

namespace {

using namespace exchange_harness;

// writes holds the expected wire writes in order; out holds the output lines with the peer prefix
// and newline stripped.
struct Row {
  const char* name;
  std::string request;
  std::vector<std::string> writes;
  std::vector<std::string> out;
};

// A front-end error with its head: head, then the page.
Row with_head(const char* name, std::string request, int code, const std::string& reason,
              const std::string& requestline) {
  // The page's exact size goes into the head, so the head and the page are built from the same
  // code and reason.
  const std::string page = http::error_page(code, reason);
  return {name,
          std::move(request),
          {error_head(code, reason, page.size()), page},
          error_log(code, reason, requestline)};
}

// A front-end error without a head: the page alone.
Row page_alone(const char* name, std::string request, int code, const std::string& reason,
               const std::string& requestline) {
  // Used for rows where the handler writes no status line: requests without a version word and
  // requests whose version is refused.
  return {name,
          std::move(request),
          {http::error_page(code, reason)},
          error_log(code, reason, requestline)};
}

std::vector<Row> exchange_rows() {
  const std::string ok = head(200, "OK");
  const std::string page501 = http::error_page(501, "Unsupported method ('HEAD')");
  // "GET /café<NBSP>x HTTP/1.0": the no-break space splits the path.
  const std::string latin1_line = "GET /caf\xe9\xa0x HTTP/1.0";
  // The request bytes are read as Latin-1 and turned into UTF-8 for the page and the log: 0xe9
  // becomes c3 a9 and 0xa0 becomes c2 a0. The status line keeps the bytes as received.
  const std::string latin1_reason_utf8 =
      "Bad request syntax ('GET /caf\xc3\xa9\xc2\xa0x HTTP/1.0')";
  const std::string latin1_page = http::error_page(400, latin1_reason_utf8);
  // Notable rows: only the first of two requests is answered; versions are compared by value, so
  // any major of 0 or 1 is served however many digits it has, and 2 or more gets 505; every run of
  // CR and LF at a line end is dropped; the no-break space in the Latin-1 line splits it into four
  // words; and an empty or white-space-only first line, where 0x85 and 0xa0 count as white space,
  // gets no reply and no log line.
  return {
      {"full request",
       "GET / HTTP/1.0\r\n\r\n",
       {ok, kWelcome},
       {access_line("GET / HTTP/1.0", 200)}},
      {"keep-alive and a second request: one reply only",
       "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /pieces HTTP/1.1\r\n\r\n",
       {ok, kWelcome},
       {access_line("GET / HTTP/1.1", 200)}},
      {"version 1.5 served",
       "GET / HTTP/1.5\r\n\r\n",
       {ok, kWelcome},
       {access_line("GET / HTTP/1.5", 200)}},
      {"version 0.8 served",
       "GET / HTTP/0.8\r\n\r\n",
       {ok, kWelcome},
       {access_line("GET / HTTP/0.8", 200)}},
      {"ten-digit version numbers served",
       "GET / HTTP/0000000001.9999999999\r\n\r\n",
       {ok, kWelcome},
       {access_line("GET / HTTP/0000000001.9999999999", 200)}},
      {"simple request: body alone", "GET /\r\n\r\n", {kWelcome}, {access_line("GET /", 200)}},
      {"simple request ended by the peer", "GET /\r\n", {kWelcome}, {access_line("GET /", 200)}},
      {"request line ended by the peer",
       "GET / HTTP/1.0",
       {ok, kWelcome},
       {access_line("GET / HTTP/1.0", 200)}},
      {"line feeds alone end lines",
       "GET / HTTP/1.0\n\n",
       {ok, kWelcome},
       {access_line("GET / HTTP/1.0", 200)}},
      {"every CR and LF at the end is dropped",
       "GET / HTTP/1.0\r\r\n\r\n",
       {ok, kWelcome},
       {access_line("GET / HTTP/1.0", 200)}},
      {"tab and form feed split words, the line is logged as sent",
       "GET\t/\x0cHTTP/1.0\r\n\r\n",
       {ok, kWelcome},
       {access_line("GET\t/\x0cHTTP/1.0", 200)}},
      {"empty body: head alone",
       "GET /empty HTTP/1.0\r\n\r\n",
       {ok},
       {access_line("GET /empty HTTP/1.0", 200)}},
      {"head and every piece in writes of their own",
       "GET /pieces HTTP/1.0\r\n\r\n",
       {ok, "a", "b", "c"},
       {access_line("GET /pieces HTTP/1.0", 200)}},
      {"route that writes nothing: no bytes, no access message",
       "GET /nothing HTTP/1.0\r\n\r\n",
       {},
       {}},
      {"message with percent signs logged verbatim",
       "GET /log HTTP/1.0\r\n\r\n",
       {},
       {"100%s %d %%"}},
      {"404 reason phrase",
       "GET /missing HTTP/1.0\r\n\r\n",
       {head(404, "Not Found")},
       {access_line("GET /missing HTTP/1.0", 404)}},
      {"PUT reads its body",
       "PUT /x HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello",
       {head(201, "Created"), "hello"},
       {access_line("PUT /x HTTP/1.0", 201)}},
      {"two Content-Length fields: the first counts",
       "PUT /x HTTP/1.0\r\nContent-Length: 3\r\ncontent-length: 5\r\n\r\nabcdefgh",
       {head(201, "Created"), "abc"},
       {access_line("PUT /x HTTP/1.0", 201)}},
      {"second body read continues where the first stopped",
       "PUT /two-reads HTTP/1.0\r\n\r\nabcdefgh",
       {head(201, "Created"), "ab|cde"},
       {access_line("PUT /two-reads HTTP/1.0", 201)}},
      {"body shorter than announced: what arrived",
       "PUT /x HTTP/1.0\r\nContent-Length: 1000000000000\r\n\r\nabc",
       {head(201, "Created"), "abc"},
       {access_line("PUT /x HTTP/1.0", 201)}},
      {"header names ignore case, values trimmed, lines without colon skipped",
       "GET /header HTTP/1.0\r\nno colon here\r\nx-PROBE: \t val ue \t\r\nX-Probe: second\r\n\r\n",
       {ok, "val ue"},
       {access_line("GET /header HTTP/1.0", 200)}},
      {"header with LF line ends",
       "GET /header HTTP/1.0\nX-Probe: v\n\n",
       {ok, "v"},
       {access_line("GET /header HTTP/1.0", 200)}},
      {"missing header",
       "GET /header HTTP/1.0\r\n\r\n",
       {ok, "<none>"},
       {access_line("GET /header HTTP/1.0", 200)}},
      {"request data is Latin-1 as UTF-8, path unchanged",
       "GET /echo\xe9%41 HTTP/1.1\r\n\r\n",
       {ok, "GET|/echo\xc3\xa9%41|HTTP/1.1|GET /echo\xc3\xa9%41 HTTP/1.1"},
       {access_line("GET /echo\xc3\xa9%41 HTTP/1.1", 200)}},
      {"simple request data",
       "GET /echo\r\n\r\n",
       {"GET|/echo|HTTP/0.9|GET /echo"},
       {access_line("GET /echo", 200)}},

      page_alone("HTTP/2.0: 505 page alone", "GET / HTTP/2.0\r\n\r\n", 505,
                 "Invalid HTTP version (2.0)", "GET / HTTP/2.0"),
      page_alone("HTTP/10.0: 505", "GET / HTTP/10.0\r\n\r\n", 505, "Invalid HTTP version (10.0)",
                 "GET / HTTP/10.0"),
      // Version numbers are compared by value, whatever their length.
      page_alone("eleven-digit major: 505", "GET / HTTP/12345678901.0\r\n\r\n", 505,
                 "Invalid HTTP version (12345678901.0)", "GET / HTTP/12345678901.0"),
      page_alone("major 2 behind leading zeros: 505", "GET / HTTP/0000000000002.0\r\n\r\n", 505,
                 "Invalid HTTP version (0000000000002.0)", "GET / HTTP/0000000000002.0"),
      {"eleven-digit minor is 1.1 and served",
       "GET / HTTP/1.00000000001\r\n\r\n",
       {ok, kWelcome},
       {access_line("GET / HTTP/1.00000000001", 200)}},
      {"major 1 behind leading zeros is served",
       "GET / HTTP/0000000000001.1\r\n\r\n",
       {ok, kWelcome},
       {access_line("GET / HTTP/0000000000001.1", 200)}},
      page_alone("FOO/1.0: 400 page alone", "GET / FOO/1.0\r\n\r\n", 400,
                 "Bad request version ('FOO/1.0')", "GET / FOO/1.0"),
      page_alone("four words with a bad version: version fault first", "GET / x y\r\n", 400,
                 "Bad request version ('y')", "GET / x y"),
      with_head("four words with an accepted version: 400 with head", "GET / x HTTP/1.0\r\n\r\n",
                400, "Bad request syntax ('GET / x HTTP/1.0')", "GET / x HTTP/1.0"),
      with_head("HEAD with a bad syntax still gets the page", "HEAD / x HTTP/1.0\r\n\r\n", 400,
                "Bad request syntax ('HEAD / x HTTP/1.0')", "HEAD / x HTTP/1.0"),
      page_alone("one word: 400 page alone", "GET\r\n", 400, "Bad request syntax ('GET')", "GET"),
      page_alone("simple PUT: 400 page alone", "PUT /x\r\n\r\n", 400,
                 "Bad HTTP/0.9 request type ('PUT')", "PUT /x"),
      page_alone("simple HEAD still gets the page", "HEAD /x\r\n", 400,
                 "Bad HTTP/0.9 request type ('HEAD')", "HEAD /x"),
      page_alone("control characters, quote and backslash are escaped", "FOO\x01'\\\x7f\x9b /\r\n",
                 400, "Bad HTTP/0.9 request type ('FOO\\x01\\'\\\\\\x7f\\x9b')",
                 "FOO\x01'\\\x7f\xc2\x9b /"),
      {"HEAD: 501 head only, Content-Length of the page left out",
       "HEAD / HTTP/1.1\r\n\r\n",
       {error_head(501, "Unsupported method ('HEAD')", page501.size())},
       error_log(501, "Unsupported method ('HEAD')", "HEAD / HTTP/1.1")},
      with_head("POST: 501 with page", "POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi", 501,
                "Unsupported method ('POST')", "POST / HTTP/1.0"),
      with_head("DELETE: 501", "DELETE /x HTTP/1.1\r\n\r\n", 501, "Unsupported method ('DELETE')",
                "DELETE /x HTTP/1.1"),
      with_head("lower-case get: 501", "get / HTTP/1.0\r\n\r\n", 501, "Unsupported method ('get')",
                "get / HTTP/1.0"),
      {"status line in Latin-1, page and log in UTF-8",
       latin1_line + "\r\n\r\n",
       {error_head(400, "Bad request syntax ('GET /caf\xe9\xa0x HTTP/1.0')", latin1_page.size()),
        latin1_page},
       error_log(400, latin1_reason_utf8, "GET /caf\xc3\xa9\xc2\xa0x HTTP/1.0")},

      {"peer ends before a request line: silence", "", {}, {}},
      {"empty first line: silence", "\r\n", {}, {}},
      {"white space only: silence", " \t\x85\xa0\r\n", {}, {}},
  };
}

// Every row runs whole and again cut into 1-byte and 5-byte reads, and must give the same writes
// and log lines each time, so parsing cannot depend on where a read ends. No row may write to the
// error stream.
TEST(Exchange, RequestsGiveTheseWritesAndLogLines) {
  for (const Row& row : exchange_rows()) {
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
      const Result r = run(row.request, chunk);
      EXPECT_EQ(r.writes, row.writes);
      EXPECT_EQ(r.out, row.out);
      EXPECT_TRUE(r.err.empty());
      EXPECT_FALSE(r.closed) << "closing is the server's job";
    }
  }
}

// Each malformed or unknown version word gets the 400 page alone, with no head.
TEST(Exchange, BadVersionWordsGet400WithoutHead) {
  const std::vector<std::string> words = {
      "HTTP/1",    "HTTP/1.2.3", "HTTP/1.",   "HTTP/.1",     "HTTP/1.x",  "http/1.0",
      "HTTP/+1.0", "HTTP/1.-0",  "HTTP/1.0x", "HTTP/\xb2.0", "HTTP/1 .0", "HTTP",
  };
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    const std::string line = "GET / " + word;
    const Result r = run(line + "\r\n\r\n");
    // The words are split on white space first, so "HTTP/1 .0" has ".0" last.
    const std::string last = line.substr(line.find_last_of(' ') + 1);
    // The reason is rebuilt the way the handler builds it: the last word decoded from Latin-1 to
    // UTF-8 and then quoted, so bytes such as 0xb2 end up in the page as UTF-8.
    const std::string reason =
        "Bad request version ('" + http::quote_user_text(text::latin1_to_utf8(last)) + "')";
    EXPECT_EQ(r.writes, std::vector<std::string>{http::error_page(400, reason)});
  }
}

}  // namespace
