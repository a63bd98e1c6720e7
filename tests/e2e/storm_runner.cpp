// The storm's runner: the client threads, their peers of every kind and the
// checks of what comes back.
//
// Outcomes are deterministic: every run draws the same peers from a fixed
// seed, each client thread owns its clusters (so its audits know exactly what
// they must see), and the record is updated only from replies that arrived.
#include "e2e/storm_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "e2e/storm_model.h"
#include "e2e/storm_peers.h"
#include "support/client_hello.h"

namespace e2e::storm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSeed = 20240611;
constexpr int kClientThreads = 3;
// Traffic per server is bounded in count (Target::peers_per_thread) and in
// time; the count is what a normal run reaches, the time bound keeps a slow
// machine inside the budget.
constexpr double kTrafficSeconds = 30;
constexpr std::size_t kLineLimit = 65536;  // the server's request and header line bound
constexpr int kHeaderLineLimit = 99;
constexpr std::size_t kMaxProblems = 20;  // per thread; the first ones tell the story

// Characters of cluster and node names: no '/', no blank, no ':' in a cluster.
constexpr std::string_view kNameChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-~!$&'()*+,;=@%";

const char* const kKindNames[kKinds] = {"good write",
                                        "big write (~40 KB)",
                                        "short body, sender closed",
                                        "audit",
                                        "garbage bytes",
                                        "cut off mid-header",
                                        "cut off mid-body",
                                        "reset (SO_LINGER 0)",
                                        "stall past time-out",
                                        "over-long line",
                                        "body not JSON",
                                        "body not UTF-8",
                                        "bad Content-Length",
                                        "raw garbage to TLS",
                                        "plain HTTP to TLS",
                                        "TLS without cert",
                                        "TLS, other CA cert",
                                        "TLS hello, then stall",
                                        "TLS hello, then reset"};

struct Tally {
  int peers = 0;
  int acknowledged = 0;  // 201 (writes) or 200 with the expected rows (audits)
  int unanswered = 0;    // the server ended the connection without a reply
  int refused = 0;       // TLS handshake refused or timed out; or an error reply
};

// --- one client thread ----------------------------------------------------------

class Storm {
 public:
  Storm(const Target& target, int thread)
      : t_(target),
        rng_(kSeed + static_cast<std::uint64_t>(thread) * 7919 + target.tls),
        prefix_(1, static_cast<char>('A' + thread)),
        thread_(thread) {}

  void run() {
    for (int i = 0; i < t_.peers_per_thread && Clock::now() < t_.deadline; ++i) {
      const Kind kind = draw_kind();
      ++tally[kind].peers;
      one_peer(kind);
    }
  }

  Tally tally[kKinds];
  Record record;
  std::vector<std::string> problems;
  int unknown_outcomes = 0;  // a write whose fate the client could not learn

 private:
  Kind draw_kind() {
    int total = 0;
    for (std::size_t i = 0; i < t_.mix_size; ++i) total += t_.mix[i].weight;
    int at = static_cast<int>(rng_.below(static_cast<std::size_t>(total)));
    for (std::size_t i = 0; i < t_.mix_size; ++i) {
      if (at < t_.mix[i].weight) return t_.mix[i].kind;
      at -= t_.mix[i].weight;
    }
    return t_.mix[0].kind;
  }

  void problem(Kind kind, const std::string& what, const std::string& got) {
    if (problems.size() < kMaxProblems)
      problems.push_back(std::string(kKindNames[kind]) + ": " + what + "; got " +
                         std::to_string(got.size()) + " bytes: " + got.substr(0, 300));
  }

  std::unique_ptr<Peer> open(SSL_CTX* ctx = nullptr) {
    if (t_.tls) return std::make_unique<TlsPeer>(ctx ? ctx : t_.good, t_.port);
    return std::make_unique<PlainPeer>(t_.port, rng_.chance(20));
  }

  // A cluster of this thread: mostly one it has used, sometimes a new one.
  // Thread 0 also owns the empty cluster identifier.
  std::string cluster() {
    if (clusters_.empty() || (clusters_.size() < 40 && rng_.chance(12))) {
      std::string c =
          thread_ == 0 && clusters_.empty() ? "" : prefix_ + random_text(rng_, kNameChars, 6, 1);
      clusters_.push_back(c);
    }
    return clusters_[rng_.below(clusters_.size())];
  }

  // A document name in `c`: "<c>:<node>" from a small pool, or the bare
  // cluster identifier (a name without ':').
  std::string document_name(const std::string& c) {
    if (!c.empty() && rng_.chance(10)) return c;
    return c + ":" + "n" + std::to_string(rng_.below(6)) +
           (rng_.chance(20) ? random_text(rng_, "ab:?=x", 3) : "");
  }

  // The path of a witness write, in the forms that name the same document.
  std::string witness_path(const std::string& name) {
    switch (rng_.below(8)) {
      case 0:
        return "x/witness/" + name;
      case 1:
        return "/witness/" + name + "/";
      case 2:
        return "/witness/" + name + "/extra";
      default:
        return "/witness/" + name;
    }
  }

  std::string put_request(const std::string& path, const std::string& length_field,
                          const std::string& body) {
    std::string head = "PUT " + path + (rng_.chance(50) ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    if (rng_.chance(20)) head += "Host: localhost\r\nConnection: keep-alive\r\n";
    return head + length_field + "\r\n\r\n" + body;
  }

  std::string length_field(std::size_t n) {
    const std::string v = std::to_string(n);
    switch (rng_.below(6)) {
      case 0:
        return "content-length:  +" + v + " ";
      case 1:
        return "CONTENT-LENGTH: " + v + "\r\nContent-Length: 1";  // the first one counts
      default:
        return "Content-Length: " + v;
    }
  }

  static bool is_created(const std::string& reply, const std::string& cluster) {
    return reply.rfind("HTTP/1.0 201 Created\r\n", 0) == 0 &&
           e2e::body_of(reply) == "{\"ok\":true,\"db_name\":\"" + cluster + "\",\"rev\":\"1\"}\n";
  }

  // Sends a write and records it when it was acknowledged.
  void write(Kind kind, const Body& body, std::size_t declared, bool close_after) {
    const std::string c = cluster();
    const std::string name = document_name(c);
    auto peer = open();
    if (!peer->ready()) {
      ++tally[kind].refused;
      return;
    }
    peer->send(put_request(witness_path(name), length_field(declared), body.text));
    if (close_after || rng_.chance(30)) peer->end_sending();
    const Received r = peer->receive_all();
    if (is_created(r.bytes, c)) {
      ++tally[kind].acknowledged;
      record_write(record, c, name, body.value);
    } else if (r.gave_up) {
      ++unknown_outcomes;
      problem(kind, "no reply and no end within the client's wait", r.bytes);
    } else if (r.bytes.empty()) {
      ++tally[kind].unanswered;  // ended by the server before the store: nothing stored
      if (!t_.tls) problem(kind, "a complete good write was not answered", r.bytes);
    } else {
      problem(kind, "a good write got an unexpected reply", r.bytes);
    }
  }

  void audit() {
    const std::string c =
        rng_.chance(85) ? cluster() : prefix_ + "audit" + std::to_string(rng_.below(1000));
    auto peer = open();
    if (!peer->ready()) {
      ++tally[kAudit].refused;
      return;
    }
    peer->send("GET /witness/audit?key=%5B%22" + percent_encoded(c) +
               "%22%5D&include HTTP/1.0\r\n\r\n");
    const Received r = peer->receive_all();
    if (r.bytes.empty() && !r.gave_up) {
      ++tally[kAudit].unanswered;
      if (!t_.tls) problem(kAudit, "no reply", r.bytes);
      return;
    }
    // The audit creates the cluster node when it was missing.
    const Cluster& docs = record[c];
    if (r.bytes.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 &&
        e2e::body_of(r.bytes) == expected_audit(c, docs)) {
      ++tally[kAudit].acknowledged;
    } else {
      problem(kAudit,
              "rows differ from the record for cluster '" + c + "', expected " +
                  expected_audit(c, docs),
              r.bytes);
    }
  }

  // What a peer that must not succeed may get back before the end.
  enum class Allowed {
    kNothing,    // the route failed: no reply at all
    kErrorPage,  // the front end may answer with an error page
    kNoHttp,     // TLS port: alerts or handshake records, but no HTTP
  };

  // The connection must end, with nothing beyond what `allowed` admits.
  void expect_no_success(Kind kind, const Received& r, Allowed allowed) {
    const bool success_sign = r.bytes.find("HTTP/1.0 2") != std::string::npos ||
                              r.bytes.find("\"ok\":true") != std::string::npos ||
                              r.bytes.find("Welcome") != std::string::npos;
    if (r.gave_up) {
      problem(kind, "the server did not end the connection", r.bytes);
    } else if (r.bytes.empty()) {
      ++tally[kind].unanswered;
    } else if (allowed == Allowed::kNothing || success_sign ||
               (allowed == Allowed::kNoHttp && r.bytes.find("HTTP/") != std::string::npos)) {
      problem(kind, "unexpected reply", r.bytes);
    } else {
      ++tally[kind].refused;
    }
  }

  // A failing write: its body and declared length as given, then the end of
  // sending; no reply and nothing stored.
  void failing_write(Kind kind, const std::string& length_field, const std::string& body) {
    auto peer = open();
    if (!peer->ready()) {
      ++tally[kind].refused;
      return;
    }
    peer->send(put_request(witness_path(document_name(cluster())), length_field, body));
    peer->end_sending();
    expect_no_success(kind, peer->receive_all(), Allowed::kNothing);
  }

  // A good request cut short at a random point inside [from, to).
  void cut_off(Kind kind) {
    const Body body = random_value(rng_, 0, true);
    const std::string request = put_request(witness_path(document_name(cluster())),
                                            length_field(body.text.size()), body.text);
    const std::size_t head_end = request.size() - body.text.size();
    const std::size_t from = kind == kCutBody ? head_end : 0;
    const std::size_t to = kind == kCutBody ? request.size() : head_end - 2;
    const std::size_t cut = from + rng_.below(to - from);
    auto peer = open();
    if (!peer->ready()) {
      ++tally[kind].refused;
      return;
    }
    peer->send(request.substr(0, cut));
    peer->end_sending();
    // Cut inside the head the front end may answer with an error page.
    expect_no_success(kind, peer->receive_all(),
                      kind == kCutHeader ? Allowed::kErrorPage : Allowed::kNothing);
  }

  void reset_peer() {
    if (rng_.chance(30)) {  // at once, before a byte
      auto peer = open();
      if (peer->ready()) peer->reset();
      return;
    }
    const Body body = random_value(rng_, 0, true);
    const std::string request = put_request(witness_path(document_name(cluster())),
                                            length_field(body.text.size()), body.text);
    auto peer = open();
    if (!peer->ready()) return;
    peer->send(request.substr(0, rng_.below(request.size())));
    peer->reset();
  }

  void stall() {
    static const char* const kPartial[] = {
        "",
        "GET /witness/audit?key=%5B%22",
        "GET / HTTP/1.0\r\nHost: x",
        "GET /\r\n",
        "PUT /witness/q:r HTTP/1.0\r\nContent-Length: 16777216\r\n\r\n{\"a\":12345",
        "PUT /witness/q:r HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 7\r\n\r\n",
    };
    auto peer = open();
    if (!peer->ready()) {
      ++tally[kStall].refused;
      return;
    }
    peer->send(kPartial[rng_.below(std::size(kPartial))]);
    expect_no_success(kStall, peer->receive_all(), Allowed::kNothing);
  }

  void long_line() {
    std::string request;
    std::string expect;
    switch (rng_.below(3)) {
      case 0:  // the read stops at the bound plus one byte: nothing is left unread
        request = "GET /" + std::string(kLineLimit + 1 - 5, 'a');
        expect = "HTTP/1.0 414 ";
        break;
      case 1:
        request = "GET / HTTP/1.0\r\nX-Long: " + std::string(kLineLimit + 1 - 8, 'b');
        expect = "HTTP/1.0 431 ";
        break;
      default:
        request = "GET / HTTP/1.0\r\n";
        for (int i = 0; i <= kHeaderLineLimit + 1; ++i)
          request += "X-" + std::to_string(i) + ": v\r\n";
        expect = "HTTP/1.0 431 ";
    }
    auto peer = open();
    if (!peer->ready()) {
      ++tally[kLongLine].refused;
      return;
    }
    peer->send(request);
    const Received r = peer->receive_all();
    if (r.bytes.rfind(expect, 0) == 0) {
      ++tally[kLongLine].refused;
    } else {
      problem(kLongLine, "expected " + expect, r.bytes);
    }
  }

  void not_json() {
    static const char* const kBodies[] = {
        "hello",        "{\"a\":1}x", "{\"a\":\"x\ty\"}",
        "{\"a\":1} {}", "[1,2",       "{\"a\":1,}",
        "{}{}",         "'a'",        "{a:1}",
        "[1,]",         "tru",        "\"open",
        "{\"a\"}",      "",
    };
    std::string body = kBodies[rng_.below(std::size(kBodies))];
    if (rng_.chance(10)) body = std::string(5000, '[') + std::string(5000, ']');  // too deep
    failing_write(kNotJson, "Content-Length: " + std::to_string(body.size()), body);
  }

  void bad_utf8() {
    static const char* const kBad[] = {
        "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "\x80", "\xc3"};
    const std::string body = "{\"a\":\"x" + std::string(kBad[rng_.below(std::size(kBad))]) + "\"}";
    failing_write(kBadUtf8, "Content-Length: " + std::to_string(body.size()), body);
  }

  void bad_length() {
    static const char* const kFields[] = {
        "Content-Length: 99999999999999999999999",
        "Content-Length: 16777217",
        "Content-Length: -2",
        "Content-Length: 2x",
        "Content-Length: 0x2",
        "Content-Length:",
        "X-Length: 2",
        "Content-Length: 1 2",
    };
    failing_write(kBadLength, kFields[rng_.below(std::size(kFields))], "{}");
  }

  void garbage(Kind kind) {
    std::string bytes;
    const std::size_t n = 1 + rng_.below(3000);
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng_.below(256));
    // Never a method the routes know: the first byte is no letter or blank.
    bytes[0] = static_cast<char>(0xC0 + rng_.below(64));
    std::unique_ptr<Peer> peer =
        kind == kRawGarbage ? std::make_unique<PlainPeer>(t_.port, false) : open();
    if (!peer->ready()) {
      ++tally[kind].refused;
      return;
    }
    peer->send(bytes);
    peer->end_sending();
    expect_no_success(kind, peer->receive_all(),
                      kind == kGarbage ? Allowed::kErrorPage : Allowed::kNoHttp);
  }

  void plain_to_tls() {
    PlainPeer peer(t_.port, false);
    if (!peer.ready()) return;
    const Body body = random_value(rng_, 0, true);
    peer.send(rng_.chance(50) ? "GET / HTTP/1.0\r\n\r\n"
                              : put_request("/witness/" + document_name(cluster()),
                                            length_field(body.text.size()), body.text));
    peer.end_sending();
    expect_no_success(kPlainToTls, peer.receive_all(), Allowed::kNoHttp);
  }

  // A client the server must refuse: depending on the TLS version the refusal
  // comes at connect or on the first read.
  void refused_client(Kind kind, SSL_CTX* ctx) {
    TlsPeer peer(ctx, t_.port);
    if (!peer.ready()) {
      ++tally[kind].refused;
      return;
    }
    peer.send("GET / HTTP/1.0\r\n\r\n");
    const Received r = peer.receive_all();
    if (r.bytes.empty() && !r.gave_up) {
      ++tally[kind].refused;
    } else {
      problem(kind, "a client without a valid certificate was served", r.bytes);
    }
  }

  void hello(Kind kind) {
    PlainPeer peer(t_.port, false);
    if (!peer.ready()) return;
    peer.send(support::client_hello());
    if (kind == kHelloReset) {
      peer.reset();
      return;
    }
    // The server's hello, then the end after the time-out.
    expect_no_success(kind, peer.receive_all(), Allowed::kNoHttp);
  }

  void one_peer(Kind kind) {
    switch (kind) {
      case kGoodWrite: {
        const Body body = random_value(rng_, 0, rng_.chance(80));
        write(kind, body, body.text.size(), false);
        break;
      }
      case kBigWrite: {
        const Body body = big_array(rng_);
        write(kind, body, body.text.size(), false);
        break;
      }
      case kShortBodyClosed: {  // the body is what came before the end of sending
        const Body body = random_value(rng_, 0, true);
        write(kind, body, 10000000, true);
        break;
      }
      case kAudit:
        audit();
        break;
      case kGarbage:
      case kRawGarbage:
        garbage(kind);
        break;
      case kCutHeader:
      case kCutBody:
        cut_off(kind);
        break;
      case kReset:
        reset_peer();
        break;
      case kStall:
        stall();
        break;
      case kLongLine:
        long_line();
        break;
      case kNotJson:
        not_json();
        break;
      case kBadUtf8:
        bad_utf8();
        break;
      case kBadLength:
        bad_length();
        break;
      case kPlainToTls:
        plain_to_tls();
        break;
      case kNoCert:
        refused_client(kind, t_.no_cert);
        break;
      case kOtherCa:
        refused_client(kind, t_.other_ca);
        break;
      case kHelloStall:
      case kHelloReset:
        hello(kind);
        break;
      case kKinds:
        break;
    }
  }

  const Target& t_;
  Rng rng_;
  std::string prefix_;  // every cluster of this thread begins with it
  int thread_;
  std::vector<std::string> clusters_;
};

// --- running a storm against one server --------------------------------------------

std::string status_line(const std::string& proc_status, const char* field) {
  const auto at = proc_status.find(field);
  if (at == std::string::npos) return "?";
  return proc_status.substr(at, proc_status.find('\n', at) - at);
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The text between the two lines of ten "=" in the server's final output.
std::string final_dump(const std::string& out) {
  const std::string plain = e2e::strip_stamps(out);
  const std::string rule = "\n==========\n";
  const auto begin = plain.find(rule);
  if (begin == std::string::npos) return "<no dump>";
  const auto end = plain.find(rule, begin + rule.size() - 1);
  if (end == std::string::npos) return "<unfinished dump>";
  return plain.substr(begin + rule.size(), end - begin - rule.size());
}

}  // namespace

void storm(Target target, e2e::Process& server, const std::string& title,
           const std::function<void()>& check_still_answers) {
  // A TLS write to a connection the server has ended would raise SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  target.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(kTrafficSeconds));
  std::vector<std::unique_ptr<Storm>> storms;
  for (int i = 0; i < kClientThreads; ++i) storms.push_back(std::make_unique<Storm>(target, i));
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (auto& s : storms) threads.emplace_back([&s] { s->run(); });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

  Tally total[kKinds];
  Record record;
  int unknown = 0;
  for (auto& s : storms) {
    for (int k = 0; k < kKinds; ++k) {
      total[k].peers += s->tally[k].peers;
      total[k].acknowledged += s->tally[k].acknowledged;
      total[k].unanswered += s->tally[k].unanswered;
      total[k].refused += s->tally[k].refused;
    }
    record.insert(s->record.begin(), s->record.end());  // clusters are per thread
    unknown += s->unknown_outcomes;
    for (const auto& p : s->problems) ADD_FAILURE() << title << ": " << p;
  }
  EXPECT_EQ(unknown, 0) << "writes whose outcome the client could not learn";

  int peers = 0, documents = 0;
  std::printf("%s storm: %.1f s, %d client threads\n", title.c_str(), seconds, kClientThreads);
  std::printf("  %-26s %7s %9s %10s %8s\n", "kind", "peers", "ok 2xx", "no reply", "refused");
  for (int k = 0; k < kKinds; ++k) {
    if (total[k].peers == 0) continue;
    peers += total[k].peers;
    std::printf("  %-26s %7d %9d %10d %8d\n", kKindNames[k], total[k].peers, total[k].acknowledged,
                total[k].unanswered, total[k].refused);
  }
  for (const auto& [c, docs] : record) documents += static_cast<int>(docs.size());
  std::printf("  %-26s %7d   -> %d documents in %zu clusters\n", "all", peers, documents,
              record.size());
  std::fflush(stdout);
  EXPECT_GT(total[kGoodWrite].acknowledged, 0);
  EXPECT_GT(total[kAudit].acknowledged, 0);

  check_still_answers();
  std::ifstream status_file("/proc/" + std::to_string(server.pid()) + "/status");
  const std::string status((std::istreambuf_iterator<char>(status_file)),
                           std::istreambuf_iterator<char>());

  EXPECT_EQ(server.interrupt(), 0);
  const std::string out = server.out(), err = server.err();
  std::cout << "  server: " << status_line(status, "VmHWM") << ", "
            << count_of(out, "Request timed out") << " time-out lines, "
            << count_of(err, std::string(40, '-')) / 2 << " request error reports\n";
  EXPECT_EQ(final_dump(out), expected_dump(record));
}

}  // namespace e2e::storm
