// The one-request exchange: request line, header block, dispatch, and the
// operations the routes answer through.
#include "http/handler.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "http/error_page.h"
#include "http/errors.h"
#include "output/custom_io.h"
#include "text/calendar_names.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace http {
namespace {

constexpr std::string_view kSimpleRequestVersion = "HTTP/0.9";
const std::string kReportRule(40, '-');

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "HTTP/<major>.<minor>", each number one or more ASCII digits of any length.
// On success `major_from_2` tells whether the major number, taken by value
// (leading zeros do not count), is 2 or more.
bool parse_version(std::string_view word, bool& major_from_2) {
  constexpr std::string_view kPrefix = "HTTP/";
  if (word.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view number = word.substr(kPrefix.size());
  const std::size_t dot = number.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view maj = number.substr(0, dot);
  const std::string_view min = number.substr(dot + 1);
  if (!is_ascii_digits(maj) || !is_ascii_digits(min)) return false;  // a second dot fails here
  while (maj.size() > 1 && maj.front() == '0') maj.remove_prefix(1);
  major_from_2 = maj.size() > 1 || maj.front() >= '2';
  return true;
}

// The declared body length for the connection's end: the first
// Content-Length as plain digits (blanks around them allowed); 0 when there
// is none or it is malformed, since then nothing more is expected.
std::size_t declared_length(const std::optional<std::string>& field) {
  if (!field) return 0;
  std::string_view v = trim_blanks(*field);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (!is_ascii_digits(v)) return 0;
  std::size_t n = 0;
  for (const char c : v) {
    if (n > (SIZE_MAX - 9) / 10) return SIZE_MAX;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && text::is_request_line_space(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    while (i < line.size() && !text::is_request_line_space(static_cast<unsigned char>(line[i])))
      ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The status line travels in Latin-1 like the request it answers, so quoted
// request bytes go back out as the same bytes.  Reason phrases only ever hold
// characters that came from Latin-1 request bytes.
std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = text::next_code_point(utf8, i);
    out += cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
  return out;
}

std::string status_line(int code, std::string_view reason) {
  std::string line = "HTTP/1.0 ";
  line += std::to_string(code);
  line += ' ';
  line += utf8_to_latin1(reason);
  line += "\r\nServer: ";
  line += kServerName;
  line += "\r\nDate: ";
  line += current_http_date();
  line += "\r\n";
  return line;
}

std::string quoted(std::string_view utf8) { return "('" + quote_user_text(utf8) + "')"; }

std::string exception_kind(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  const std::size_t colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

}  // namespace

std::string imf_fixdate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                text::kDayNames[tm.tm_wday], tm.tm_mday, text::kMonthNames[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

const std::string& current_http_date() {
  // One thread serves, so a plain cache of the current second is enough.
  static std::time_t cached_second = -1;
  static std::string cached_text;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    cached_text = imf_fixdate(now);
    cached_second = now;
  }
  return cached_text;
}

void report_request_failure(const PeerAddress& peer, std::string_view chain,
                            std::string_view failure) {
  output::TextSink& err = output::err();
  err.write(kReportRule + "\n");
  err.write("Exception occurred during processing of request from ('" + peer.host + "', " +
            std::to_string(peer.port) + ", " + std::to_string(peer.flowinfo) + ", " +
            std::to_string(peer.scope_id) + ")\n");
  err.write("Call chain: " + std::string(chain) + "\n");
  err.write(std::string(failure) + "\n");
  err.write(kReportRule + "\n");
}

std::string describe_failure(const std::exception& e) {
  return exception_kind(typeid(e)) + ": " + e.what();
}

CallFrame::CallFrame(HTTPHandler& handler, std::string_view name)
    : handler_(handler), uncaught_(std::uncaught_exceptions()) {
  handler_.failed_chain_.clear();  // a new step: any earlier failure was dealt with
  handler_.frames_.push_back(name);
}

CallFrame::~CallFrame() {
  // The innermost frame that a failure unwinds keeps the chain as it stood at
  // the throw; the frames outside it find it set and leave it.
  if (std::uncaught_exceptions() > uncaught_) {
    if (handler_.failed_chain_.empty()) handler_.failed_chain_ = handler_.frames_;
  } else {
    handler_.failed_chain_.clear();
  }
  handler_.frames_.pop_back();
}

HTTPHandler::HTTPHandler(Connection& conn) : conn_(conn) {}

HTTPHandler::~HTTPHandler() = default;

void HTTPHandler::handle() {
  CallFrame frame(*this, "HTTPHandler::handle");
  try {
    exchange();
  } catch (const Interrupted&) {
    throw;
  } catch (const TimeoutError& e) {
    timed_out_ = true;
    log_message(std::string("Request timed out: ") + e.what());
  } catch (const std::exception& e) {
    report_request_failure(client_address(), call_chain(), describe_failure(e));
  } catch (...) {
    report_request_failure(client_address(), call_chain(), "unknown failure");
  }
}

Unread HTTPHandler::unread_input() const {
  if (timed_out_ || peer_ended_) return Unread::kNone;
  if (buf_pos_ < buf_.size()) return Unread::kExpected;  // read from the connection, but by nothing
  if (!head_complete_) return Unread::kPossible;
  const std::optional<std::string> length = header("Content-Length");
  if (declared_length(length) > received_ - head_bytes_) return Unread::kExpected;
  // A body, announced or chunked, may have more behind it than was read.
  if (length || header("Transfer-Encoding")) return Unread::kPossible;
  return Unread::kNone;
}

std::string HTTPHandler::call_chain() const {
  const auto& frames = failed_chain_.empty() ? frames_ : failed_chain_;
  std::string chain;
  for (const std::string_view name : frames) {
    if (!chain.empty()) chain += " > ";
    chain += name;
  }
  return chain;
}

void HTTPHandler::exchange() {
  std::string_view raw;
  {
    CallFrame frame(*this, "HTTPHandler::read_request_line");
    raw = read_line(kMaxRequestLine + 1);
  }
  if (raw.size() > kMaxRequestLine) {
    // The request line is not taken at all: the access message shows it empty.
    send_error(414, std::string(reason_phrase(414)), true);
    return;
  }
  if (raw.empty()) return;  // the peer left before sending anything
  if (!parse_request_line(raw)) return;
  if (!read_headers()) return;
  dispatch();
}

bool HTTPHandler::fill() {
  // Drop consumed bytes once they are the larger part, so that copying stays
  // linear in what arrives.
  if (buf_pos_ > 0 && buf_pos_ * 2 >= buf_.size()) {
    buf_.erase(0, buf_pos_);
    buf_pos_ = 0;
  }
  // Read into a chunk on the stack: growing the buffer first would clear
  // 16 KiB on every connection for the few hundred bytes that come.
  char chunk[kReadChunk];
  const std::size_t got = conn_.read_some(chunk, sizeof chunk);
  received_ += got;
  if (got == 0) peer_ended_ = true;
  buf_.append(chunk, got);
  return got > 0;
}

std::string_view HTTPHandler::read_line(std::size_t limit) {
  std::size_t scanned = 0;  // bytes after buf_pos_ already known to hold no line feed
  for (;;) {
    const std::size_t avail = std::min(buf_.size() - buf_pos_, limit);
    const char* start = buf_.data() + buf_pos_;
    const void* lf = std::memchr(start + scanned, '\n', avail - scanned);
    std::size_t take = 0;
    if (lf != nullptr) {
      take = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
    } else if (avail == limit) {
      take = limit;
    } else {
      scanned = avail;
      if (fill()) continue;
      take = buf_.size() - buf_pos_;  // the peer's last bytes, without a line feed
    }
    const std::string_view line(buf_.data() + buf_pos_, take);
    buf_pos_ += take;
    return line;
  }
}

bool HTTPHandler::parse_request_line(std::string_view raw) {
  const std::string_view line = strip_line_end(raw);
  const std::vector<std::string_view> words = split_words(line);  // on the raw bytes
  requestline_ = text::latin1_to_utf8(line);
  if (words.empty()) return false;  // an empty line ends the connection silently

  bool versioned = false;
  if (words.size() >= 3) {
    const std::string version = text::latin1_to_utf8(words.back());
    bool major_from_2 = false;
    if (!parse_version(words.back(), major_from_2)) {
      send_error(400, "Bad request version " + quoted(version), false);
      return false;
    }
    if (major_from_2) {
      send_error(505, "Invalid HTTP version (" + version.substr(5) + ")", false);
      return false;
    }
    request_version_ = version;
    versioned = true;
  }
  if (words.size() != 2 && words.size() != 3) {
    send_error(400, "Bad request syntax " + quoted(requestline_), versioned);
    return false;
  }
  std::string command = text::latin1_to_utf8(words[0]);
  if (words.size() == 2) {
    simple_request_ = true;
    request_version_ = kSimpleRequestVersion;
    if (command != "GET") {
      send_error(400, "Bad HTTP/0.9 request type " + quoted(command), false);
      return false;
    }
  }
  command_ = std::move(command);
  path_ = text::latin1_to_utf8(words[1]);
  return true;
}

bool HTTPHandler::read_headers() {
  CallFrame frame(*this, "HTTPHandler::read_headers");
  int lines_read = 0;
  for (;;) {
    const std::string_view line = read_line(kMaxHeaderLine + 1);
    if (line.size() > kMaxHeaderLine) {
      send_error(431, "Line too long", !simple_request_);
      return false;
    }
    // Every read counts, the empty line and the end of the peer's sending too.
    if (++lines_read > kMaxHeaders + 1) {
      send_error(431, "Too many headers", !simple_request_);
      return false;
    }
    if (line.empty() || line == "\n" || line == "\r\n") {
      head_bytes_ = received_ - (buf_.size() - buf_pos_);
      head_complete_ = true;
      return true;
    }
    add_header(line);
  }
}

void HTTPHandler::add_header(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t colon = line.find(':');
  // A line without a colon (a folded continuation or plain junk) names no
  // field; no route needs such lines, so they are skipped.
  if (colon == std::string_view::npos) return;
  headers_.emplace_back(text::latin1_to_utf8(line.substr(0, colon)),
                        text::latin1_to_utf8(trim_blanks(line.substr(colon + 1))));
}

std::optional<std::string> HTTPHandler::header(std::string_view name) const {
  for (const auto& [field, value] : headers_) {
    if (equals_ignoring_ascii_case(field, name)) return value;
  }
  return std::nullopt;
}

void HTTPHandler::dispatch() {
  if (command_ == "GET") {
    CallFrame frame(*this, "HTTPHandler::do_GET");
    do_GET();
  } else if (command_ == "PUT") {
    CallFrame frame(*this, "HTTPHandler::do_PUT");
    do_PUT();
  } else {
    send_error(501, "Unsupported method " + quoted(command_), true);
  }
}

std::string HTTPHandler::access_message(int code) const {
  return "\"" + requestline_ + "\" " + std::to_string(code) + " -";
}

void HTTPHandler::send_error(int code, const std::string& reason, bool with_head) {
  CallFrame frame(*this, "HTTPHandler::send_error");
  log_message("code " + std::to_string(code) + ", message " + reason);
  log_message(access_message(code));
  const std::string page = error_page(code, reason);
  if (with_head) {
    std::string head = status_line(code, reason);
    head += "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: ";
    head += std::to_string(page.size());
    head += "\r\n\r\n";
    conn_.write_all(head);
  }
  // HEAD is known only once the request line was accepted; until then the
  // page goes out whatever the first word was.
  if (command_ != "HEAD") conn_.write_all(page);
}

void HTTPHandler::do_httpresp(int ret, std::string_view msgbody) {
  CallFrame frame(*this, "HTTPHandler::do_httpresp");
  log_message(access_message(ret));
  if (!simple_request_) conn_.write_all(status_line(ret, reason_phrase(ret)) + "\r\n");
  if (!msgbody.empty()) do_write(msgbody);
}

void HTTPHandler::do_write(std::string_view msgbody) {
  CallFrame frame(*this, "HTTPHandler::do_write");
  conn_.write_all(msgbody);
}

void HTTPHandler::log_message(std::string_view message) {
  const PeerAddress& peer = conn_.peer();
  const std::string port = std::to_string(peer.port);
  std::string line;
  line.reserve(peer.host.size() + port.size() + message.size() + 7);
  line += peer.host;
  line += " : ";
  line += port;
  line += " - ";
  line += message;
  line += '\n';
  output::out().write(line);  // one write: the sink stamps and flushes whole lines
}

void HTTPHandler::log_message(const output::PieceProducer& produce) {
  const PeerAddress& peer = conn_.peer();
  const std::string head = peer.host + " : " + std::to_string(peer.port) + " - ";
  output::out().write_pieces([&](const output::PieceWriter& piece) {
    piece(head);
    produce(piece);
    piece("\n");
  });
}

std::string HTTPHandler::read_body(std::size_t n) {
  CallFrame frame(*this, "HTTPHandler::read_body");
  // Bytes that came with the header block are the body's first bytes.
  const std::size_t buffered = std::min(n, buf_.size() - buf_pos_);
  std::string body(buf_, buf_pos_, buffered);
  buf_pos_ += buffered;
  // Grow with what arrives, never with what the peer claims it will send.
  while (body.size() < n) {
    const std::size_t old = body.size();
    const std::size_t want = std::min(kReadChunk, n - old);
    body.resize(old + want);
    const std::size_t got = conn_.read_some(body.data() + old, want);
    received_ += got;
    body.resize(old + got);
    if (got == 0) {
      peer_ended_ = true;
      break;
    }
  }
  return body;
}

}  // namespace http
