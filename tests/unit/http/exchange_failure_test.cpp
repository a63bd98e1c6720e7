// How an exchange ends when a wait runs out, a route or a write fails, or
// SIGINT arrives: the time-out message, the request error report, or nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_harness.h"
#include "http/errors.h"

namespace {

using namespace exchange_harness;
using testing_support::data;
using testing_support::interrupt;
using testing_support::reset;
using testing_support::timeout;

// Builds the five writes the error stream gets for one failure: a rule of 40 dashes, the origin
// line with the peer's whole address record, the chain of steps, "<kind>: <message>", and a
// closing rule. The record here is the FakeConnection's default peer.
std::vector<std::string> report(const std::string& chain, const std::string& failure) {
  return {kRule, "Exception occurred during processing of request from ('::1', 5555, 0, 0)\n",
          "Call chain: " + chain + "\n", failure + "\n", kRule};
}

// A wait that runs out at any point of reading, even while the body is held back before a 100
// Continue, gives one line on the output stream and nothing on the wire or the error stream.
// Unlike the other failures, it is not reported as an exception.
TEST(ExchangeFailure, WaitThatRunsOutGivesTheTimeOutMessageAndNoReply) {
  const struct {
    const char* name;
    std::vector<PeerStep> script;
  } cases[] = {
      {"nothing sent", {timeout()}},
      {"in the request line", {data("GET / HT"), timeout()}},
      {"in the header block", {data("GET / HTTP/1.0\r\nHost: x\r\n"), timeout()}},
      {"simple request waiting for its empty line", {data("GET /\r\n"), timeout()}},
      {"in the body", {data("PUT /x HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc"), timeout()}},
      {"body held back for a 100 Continue",
       {data("PUT /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"), timeout()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.script);
    EXPECT_TRUE(r.writes.empty());
    EXPECT_EQ(r.out, std::vector<std::string>{"Request timed out: timed out"});
    EXPECT_TRUE(r.err.empty());
  }
}

// Bytes already written stay written: the head and both pieces reach the wire before the route
// throws. The access line is still logged with 200 because the head went out. The kind
// runtime_error shows that exceptions other than RequestError are reported under their own type
// name.
TEST(ExchangeFailure, RouteFailingAfterTheHeadLeavesWhatWasSentAndReports) {
  const Result r = run({data("GET /fail-after-head HTTP/1.0\r\n\r\n")});
  EXPECT_EQ(r.writes, (std::vector<std::string>{head(200, "OK"), "part1", "part2"}));
  EXPECT_EQ(r.out, std::vector<std::string>{access_line("GET /fail-after-head HTTP/1.0", 200)});
  EXPECT_EQ(r.err,
            report("HTTPHandler::handle > HTTPHandler::do_GET", "runtime_error: route broke"));
}

// The chain lists the steps entered from handle() down to the innermost one active when the
// exception left, so read_request_line, read_body, do_write and send_error show up as frames of
// their own. fail_write_at picks which write of the FakeConnection fails: 0 is the head, 1 the
// write after it.
TEST(ExchangeFailure, ReportNamesTheInnermostStepAndTheFailureKind) {
  const struct {
    const char* name;
    std::vector<PeerStep> script;
    int fail_write_at;
    std::string chain, failure;
  } cases[] = {
      {"frame of a route",
       {data("GET /nested-failure HTTP/1.0\r\n\r\n")},
       -1,
       "HTTPHandler::handle > HTTPHandler::do_GET > nested_step",
       "RequestError: deep"},
      {"route without a frame of its own",
       {data("PUT /x HTTP/1.0\r\n\r\n")},
       -1,
       "HTTPHandler::handle > HTTPHandler::do_PUT",
       "RequestError: no Content-Length"},
      {"peer reset during the request line",
       {data("GET"), reset()},
       -1,
       "HTTPHandler::handle > HTTPHandler::read_request_line",
       "RequestError: read: Connection reset by peer"},
      {"peer reset during the body",
       {data("PUT /x HTTP/1.0\r\nContent-Length: 9\r\n\r\nab"), reset()},
       -1,
       "HTTPHandler::handle > HTTPHandler::do_PUT > HTTPHandler::read_body",
       "RequestError: read: Connection reset by peer"},
      {"head write fails",
       {data("GET / HTTP/1.0\r\n\r\n")},
       0,
       "HTTPHandler::handle > HTTPHandler::do_GET > HTTPHandler::do_httpresp",
       "RequestError: write: Connection reset by peer"},
      {"body write fails",
       {data("GET / HTTP/1.0\r\n\r\n")},
       1,
       "HTTPHandler::handle > HTTPHandler::do_GET > HTTPHandler::do_httpresp > "
       "HTTPHandler::do_write",
       "RequestError: write: Connection reset by peer"},
      {"error page write fails",
       {data("POST / HTTP/1.0\r\n\r\n")},
       1,
       "HTTPHandler::handle > HTTPHandler::send_error",
       "RequestError: write: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Chunk 0 leaves the data steps whole, so only the failing step and write decide the chain.
    const Result r = run(c.script, 0, c.fail_write_at);
    EXPECT_EQ(r.err, report(c.chain, c.failure));
  }
}

// The frames recorded while the inner failure was live must be dropped once the route catches it.
// Otherwise the report would name the inner step instead of do_GET, where "later" escaped.
TEST(ExchangeFailure, ChainOfACaughtFailureIsNotReusedForALaterOne) {
  // The route catches a failure of an inner step, replies, then fails itself.
  const Result r = run({data("GET /recover-then-fail HTTP/1.0\r\n\r\n")});
  EXPECT_EQ(r.err, report("HTTPHandler::handle > HTTPHandler::do_GET", "runtime_error: later"));
}

// A scoped IPv6 address with its flow info and scope id: all four fields are printed as a tuple.
// err[1] is the origin line, between the opening rule and the chain.
TEST(ExchangeFailure, ReportShowsTheWholeAddressRecord) {
  CapturedOutput captured;
  FakeConnection conn({data("PUT /x HTTP/1.0\r\n\r\n")}, {"fe80::1%eth0", 40000, 7, 2});
  http_test::ProbeHandler(conn).handle();
  const auto err = captured.err.writes();
  ASSERT_EQ(err.size(), 5u);
  EXPECT_EQ(err[1],
            "Exception occurred during processing of request from ('fe80::1%eth0', 40000, 7, 2)\n");
}

// Interrupted passes out of handle() instead of being reported, both before any byte arrives and
// while a body is awaited. There is no reply, no log line and no error report.
TEST(ExchangeFailure, InterruptEscapesWithoutAnyOutput) {
  for (const auto& script :
       {std::vector<PeerStep>{interrupt()},
        std::vector<PeerStep>{data("PUT /x HTTP/1.0\r\nContent-Length: 5\r\n\r\n"), interrupt()}}) {
    CapturedOutput captured;
    FakeConnection conn(script);
    http_test::ProbeHandler handler(conn);
    EXPECT_THROW(handler.handle(), http::Interrupted);
    EXPECT_TRUE(conn.writes.empty());
    EXPECT_TRUE(captured.out.writes().empty());
    EXPECT_TRUE(captured.err.writes().empty());
  }
}

// conn.reads == 1 proves the body came from the bytes buffered behind the header block, not from a
// second read. Only the four announced bytes are echoed and the 100 'z' bytes are left over.
TEST(ExchangeFailure, BodyBytesAfterTheHeaderBlockComeFirstFromTheSameRead) {
  // Header block and body in one read: the body must not be lost in the buffer.
  CapturedOutput captured;
  FakeConnection conn(
      {data("PUT /x HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody" + std::string(100, 'z'))});
  http_test::ProbeHandler(conn).handle();
  ASSERT_EQ(conn.writes.size(), 2u);
  EXPECT_EQ(conn.writes[1], "body");
  EXPECT_EQ(conn.reads, 1);
}

// What the connection's end must do about bytes the peer may still send:
// drain what was left or announced, look whether a request with a body left
// more, and skip both for the common request without a body.
TEST(ExchangeEnd, UnreadInputTellsWhatTheEndMustRead) {
  using http::Unread;
  // kNone when nothing more can come: no body was announced and all bytes were taken, the peer
  // ended its sending, or a wait ran out. kPossible when a Content-Length or Transfer-Encoding
  // header was present and nothing is known to be left, even with a length of 0 or one that does
  // not parse. kExpected when bytes are known to remain: the header block was cut off, announced
  // body bytes went unread, or extra bytes or a second request followed.
  struct Case {
    const char* what;
    std::vector<PeerStep> script;
    Unread unread;
  } cases[] = {
      {"a request without a body, wholly taken",
       {data("GET /empty HTTP/1.0\r\n\r\n")},
       Unread::kNone},
      {"route read the whole body",
       {data("PUT /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc")},
       Unread::kPossible},
      {"a chunked body",
       {data("GET /empty HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n")},
       Unread::kPossible},
      {"malformed length: a body of unknown size",
       {data("GET /empty HTTP/1.0\r\nContent-Length: x9\r\n\r\n")},
       Unread::kPossible},
      {"first Content-Length counts",
       {data("GET /empty HTTP/1.0\r\nContent-Length: 0\r\nContent-Length: 9\r\n\r\n")},
       Unread::kPossible},
      {"refused before the header block ended",
       {data("GET / HTTP/1.0\r\n" + std::string(70000, 'h'))},
       Unread::kExpected},
      {"route read none of the body (a GET with a body)",
       {data("GET /empty HTTP/1.0\r\nContent-Length: 3\r\n\r\n")},
       Unread::kExpected},
      {"body bytes came with the head but not all",
       {data("GET /empty HTTP/1.0\r\nContent-Length: 9\r\n\r\nabcd")},
       Unread::kExpected},
      {"all announced bytes came with the head, and more",
       {data("GET /empty HTTP/1.0\r\nContent-Length: 4\r\n\r\nabcdEXTRA")},
       Unread::kExpected},
      {"a second request behind the first",
       {data("GET /empty HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n")},
       Unread::kExpected},
      {"the peer stalled in the body",
       {data("PUT /x HTTP/1.0\r\nContent-Length: 9\r\n\r\nab"), testing_support::timeout()},
       Unread::kNone},
      {"the peer ended its sending after the head",
       {data("GET /empty HTTP/1.0\r\nContent-Length: 9\r\n")},
       Unread::kNone},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedOutput captured;
    // The script is moved out of the case, which is why the loop takes each case by non-const
    // reference.
    FakeConnection conn(std::move(c.script));
    http_test::ProbeHandler handler(conn);
    handler.handle();
    EXPECT_EQ(handler.unread_input(), c.unread);
  }
}

}  // namespace
