// HTTPHandler: the one-request exchange on one connection.  It reads the
// request line and header block, dispatches GET to do_GET and PUT to do_PUT,
// which a subclass supplies, answers everything else itself, and offers the
// routes do_httpresp / do_write / log_message and the request data.
#pragma once
#include <cstddef>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/connection.h"
#include "output/custom_io.h"

namespace http {

inline constexpr std::size_t kMaxRequestLine = 65536;  // line end included
inline constexpr std::size_t kMaxHeaderLine = 65536;   // line end included
inline constexpr int kMaxHeaders = 99;                 // the empty line is the 100th
inline constexpr std::size_t kReadChunk = 16384;
inline constexpr std::string_view kServerName = "tolvek";  // the Server header value
// The connection time-out in seconds when "sockettimeout" gives none.
inline constexpr double kDefaultTimeout = 0.15;

// The IMF-fixdate form of `t` in GMT: "Wed, 16 Dec 2026 21:46:08 GMT".
std::string imf_fixdate(std::time_t t);
// imf_fixdate of the current second, made once per second.
const std::string& current_http_date();

// Writes the request error report to output::err(), one write per line: a
// rule, the client's address record, the call chain, the failure, a rule.
// `failure` is "<kind>: <description>".
void report_request_failure(const PeerAddress& peer, std::string_view chain,
                            std::string_view failure);
// "<kind>: <what()>" for an exception, the kind being its class name without
// namespaces.
std::string describe_failure(const std::exception& e);

// What the front end needs for every connection of a run.
struct HandlerContext {
  double timeout = kDefaultTimeout;  // "sockettimeout" in seconds
};

class HTTPHandler;
// Makes the handler for one accepted connection; the handler uses the
// connection for as long as it lives.
using HandlerFactory = std::function<std::unique_ptr<HTTPHandler>(Connection&)>;

// Names one step of an exchange for the call chain of the request error
// report, for as long as it lives.  Routes put one at the top of each step
// they want to show: `CallFrame frame(*this, "witness_write");`.  `name`
// must live as long as the handler (a string literal).
class CallFrame {
 public:
  CallFrame(HTTPHandler& handler, std::string_view name);
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

 private:
  HTTPHandler& handler_;
  int uncaught_;  // exceptions in flight when the frame began
};

// The base of every handler kind: a subclass supplies the routes.  One
// handler serves one connection and is discarded with it.
class HTTPHandler {
 public:
  explicit HTTPHandler(Connection& conn);
  virtual ~HTTPHandler();
  HTTPHandler(const HTTPHandler&) = delete;
  HTTPHandler& operator=(const HTTPHandler&) = delete;

  // Runs the whole exchange and reports its failures (time-out message,
  // request error report).  Only Interrupted escapes.  Does not close `conn`.
  void handle();
  // After handle(): what the peer may have sent that nothing read.  kNone
  // once it stalled or ended its sending; kExpected when bytes it sent were
  // left in the buffer (beyond the body, a second request) or announced body
  // bytes have not arrived; kPossible when the request carried a body or was
  // refused before its header block ended.
  Unread unread_input() const;

  // The routes: called once per GET or PUT request, after the header block
  // and before anything has been written.
  virtual void do_GET() = 0;
  virtual void do_PUT() = 0;

  // Writes the access message, then the reply head in one write (no head for
  // a simple request), then `msgbody` through do_write when not empty.
  void do_httpresp(int ret, std::string_view msgbody);
  // Sends `msgbody` (UTF-8) in one write.
  void do_write(std::string_view msgbody);
  // One request log line: "<host> : <port> - <message>".
  void log_message(std::string_view message);
  // The same for a message too large to assemble (a store dump): `produce`
  // hands its pieces in order; the line is still one write of the sink.
  void log_message(const output::PieceProducer& produce);

  // Request data, as UTF-8 text (each request byte one character).
  const std::string& command() const { return command_; }
  const std::string& path() const { return path_; }
  void set_path(std::string p) { path_ = std::move(p); }
  const std::string& request_version() const { return request_version_; }
  const std::string& requestline() const { return requestline_; }
  // The value of the first header field named `name` (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  const PeerAddress& client_address() const { return conn_.peer(); }
  // Reads `n` body bytes (fewer when the peer ends its sending first); memory
  // grows with the bytes that arrive.  Throws TimeoutError.
  std::string read_body(std::size_t n);

 private:
  friend class CallFrame;

  void exchange();
  // The next line with its line feed, at most `limit` bytes; shorter only at
  // the end of the peer's sending.  Valid until the next read.
  std::string_view read_line(std::size_t limit);
  // Reads one chunk into buf_; false at the end of the peer's sending.
  bool fill();
  // False when the exchange has ended (silently or with an error reply).
  bool parse_request_line(std::string_view raw);
  bool read_headers();
  void add_header(std::string_view line);
  void dispatch();
  // A front-end error reply; `with_head` false sends the page alone.
  void send_error(int code, const std::string& reason, bool with_head);
  std::string access_message(int code) const;
  std::string call_chain() const;

  Connection& conn_;
  std::string command_, path_, request_version_, requestline_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool simple_request_ = false;
  std::string buf_;  // bytes read but not yet consumed
  std::size_t buf_pos_ = 0;
  std::size_t received_ = 0;    // every byte read from the connection
  std::size_t head_bytes_ = 0;  // request line and header block, once complete
  bool head_complete_ = false;
  bool peer_ended_ = false;  // the peer ended its sending direction
  bool timed_out_ = false;
  std::vector<std::string_view> frames_;        // the live CallFrames, outermost first
  std::vector<std::string_view> failed_chain_;  // frames_ as the last failure left them
};

}  // namespace http
