// A storm of good and bad peers against one running server, over plain HTTP
// and over TLS: witness writes and audits interleaved with garbage, cut-off
// requests, resets, stalls, over-long lines, bodies that are not JSON or not
// UTF-8, absurd Content-Length values and, over TLS, clients without a valid
// certificate and plain HTTP.  Afterwards the server still answers, and its
// final dump holds exactly the documents that were acknowledged with 201, with
// their last values, and nothing else.
//
// Outcomes are deterministic: every run draws the same peers from a fixed
// seed, each client thread owns its clusters (so its audits know exactly what
// they must see), and the record is updated only from replies that arrived.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "support/client_hello.h"
#include "support/loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSeed = 20240611;
constexpr int kClientThreads = 3;
// Traffic per server is bounded in count and in time; the count is what a
// normal run reaches, the time bound keeps a slow machine inside the budget.
constexpr int kPlainPeersPerThread = 1000;
constexpr int kTlsPeersPerThread = 450;
constexpr double kTrafficSeconds = 30;
constexpr const char* kPlainTimeout = "0.15";  // the default
constexpr const char* kTlsTimeout = "0.5";     // room for handshakes on busy cores
// Bounds every wait of a client; the server ends each connection long before.
constexpr int kClientWaitSeconds = 20;
constexpr std::size_t kLineLimit = 65536;  // the server's request and header line bound
constexpr int kHeaderLineLimit = 99;
constexpr std::size_t kBodyBound = 16 * 1024 * 1024;
constexpr std::size_t kMaxProblems = 20;  // per thread; the first ones tell the story

// --- a model of JSON values as the server writes them back -------------------

struct Json {
  enum Kind { kScalar, kArray, kObject } kind = kScalar;
  std::string text;                                   // a scalar as written back
  std::vector<Json> items;                            // array
  std::vector<std::pair<std::string, Json>> members;  // object, stored order; plain keys

  // Sets `key`: a repeated key keeps its first place and takes the new value.
  void set(const std::string& key, Json value) {
    for (auto& m : members)
      if (m.first == key) {
        m.second = std::move(value);
        return;
      }
    members.emplace_back(key, std::move(value));
  }
};

Json scalar(std::string text) { return Json{Json::kScalar, std::move(text), {}, {}}; }

// Keys and names hold only characters that JSON text writes as themselves.
std::string quoted(const std::string& plain) { return "\"" + plain + "\""; }

void write_row(std::string& out, const Json& v) {
  if (v.kind == Json::kScalar) {
    out += v.text;
  } else if (v.kind == Json::kArray) {
    out += '[';
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (i) out += ',';
      write_row(out, v.items[i]);
    }
    out += ']';
  } else {
    out += '{';
    for (std::size_t i = 0; i < v.members.size(); ++i) {
      if (i) out += ',';
      out += quoted(v.members[i].first) + ":";
      write_row(out, v.members[i].second);
    }
    out += '}';
  }
}

std::string row_form(const Json& v) {
  std::string out;
  write_row(out, v);
  return out;
}

// Keys sorted by byte, 4 blanks per level, "key": value, commas at line ends.
void write_dump(std::string& out, const Json& v, int depth) {
  const std::string inner(4 * (depth + 1), ' '), outer(4 * depth, ' ');
  if (v.kind == Json::kScalar) {
    out += v.text;
  } else if (v.kind == Json::kArray) {
    if (v.items.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      out += inner;
      write_dump(out, v.items[i], depth + 1);
      out += i + 1 < v.items.size() ? ",\n" : "\n";
    }
    out += outer + "]";
  } else {
    if (v.members.empty()) {
      out += "{}";
      return;
    }
    std::vector<const std::pair<std::string, Json>*> sorted;
    for (const auto& m : v.members) sorted.push_back(&m);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += "{\n";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      out += inner + quoted(sorted[i]->first) + ": ";
      write_dump(out, sorted[i]->second, depth + 1);
      out += i + 1 < sorted.size() ? ",\n" : "\n";
    }
    out += outer + "}";
  }
}

// --- seeded generation ------------------------------------------------------

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : gen_(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(gen_() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T, std::size_t N>
  const T& pick(const T (&table)[N]) {
    return table[below(N)];
  }

 private:
  std::mt19937_64 gen_;
};

// Text as it is sent and as the server writes it back.
struct Form {
  const char* sent;
  const char* stored;
};

// Scalars whose written-back form differs from the sent one, or that carry
// the character rule (a blank or a non-ASCII character becomes "1").
constexpr Form kScalars[] = {
    {"true", "true"},
    {"false", "false"},
    {"null", "null"},
    {"-0", "0"},
    {"1e2", "100.0"},
    {"1E400", "Infinity"},
    {"NaN", "NaN"},
    {"-Infinity", "-Infinity"},
    {"0.5", "0.5"},
    {"123456789012345678901234567890", "123456789012345678901234567890"},
    {" 7", "17"},
    {"\"a b\"", "\"a1b\""},
    {"\"\xc3\xa9t\xe2\x82\xac\"", "\"1t1\""},
    {"\"x\\u00E9y\"", "\"x\\u00e9y\""},
    {"\"\\/\"", "\"/\""},
    {"\"\\ud800\"", "\"\\ud800\""},
    {"\"a\\nb\"", "\"a\\nb\""},
    {"\"q\\\"\\\\\"", "\"q\\\"\\\\\""},
};

constexpr std::string_view kPlainChars =
    "!#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";
// Characters of cluster and node names: no '/', no blank, no ':' in a cluster.
constexpr std::string_view kNameChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-~!$&'()*+,;=@%";

std::string random_text(Rng& rng, std::string_view chars, std::size_t max_len,
                        std::size_t min_len = 0) {
  std::string s(min_len + rng.below(max_len - min_len + 1), ' ');
  for (char& c : s) c = chars[rng.below(chars.size())];
  return s;
}

struct Body {
  std::string text;  // as sent
  Json value;        // as stored
};

Body random_scalar(Rng& rng) {
  switch (rng.below(3)) {
    case 0: {
      const std::string n = std::to_string(static_cast<long>(rng.below(2000001)) - 1000000);
      return {n, scalar(n)};
    }
    case 1: {
      const std::string s = quoted(random_text(rng, kPlainChars, 12));
      return {s, scalar(s)};
    }
    default: {
      const Form& f = rng.pick(kScalars);
      return {f.sent, scalar(f.stored)};
    }
  }
}

Body random_value(Rng& rng, int depth, bool container);

Body random_object(Rng& rng, int depth) {
  Body b{"{", Json{Json::kObject, "", {}, {}}};
  std::vector<std::string> keys;
  const std::size_t n = rng.below(6);
  for (std::size_t i = 0; i < n; ++i) {
    // Now and then a repeated key: it keeps its first place, with the last value.
    const std::string key = !keys.empty() && rng.chance(15) ? keys[rng.below(keys.size())]
                                                            : random_text(rng, kPlainChars, 6);
    keys.push_back(key);
    Body v = random_value(rng, depth + 1, false);
    b.text += (i ? "," : "") + quoted(key) + ":" + v.text;
    b.value.set(key, std::move(v.value));
  }
  b.text += "}";
  return b;
}

Body random_array(Rng& rng, int depth) {
  Body b{"[", Json{Json::kArray, "", {}, {}}};
  const std::size_t n = rng.below(6);
  for (std::size_t i = 0; i < n; ++i) {
    Body v = random_value(rng, depth + 1, false);
    b.text += (i ? "," : "") + v.text;
    b.value.items.push_back(std::move(v.value));
  }
  b.text += "]";
  return b;
}

// `container`: an object or an array, whose every proper prefix is no JSON.
Body random_value(Rng& rng, int depth, bool container) {
  if (!container && (depth >= 3 || rng.chance(55))) return random_scalar(rng);
  return rng.chance(70) ? random_object(rng, depth) : random_array(rng, depth);
}

// A body of some tens of kilobytes, read by the server in several pieces.
Body big_array(Rng& rng) {
  Body b{"[", Json{Json::kArray, "", {}, {}}};
  for (int i = 0; i < 6000; ++i) {
    const std::string n = std::to_string(rng.below(1000000));
    b.text += (i ? "," : "") + n;
    b.value.items.push_back(scalar(n));
  }
  b.text += "]";
  return b;
}

std::string percent_encoded(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) out += std::string("%") + hex[c >> 4] + hex[c & 15];
  return out;
}

// --- what a client thread knows ------------------------------------------------

using Cluster = std::vector<std::pair<std::string, Json>>;  // documents in stored order
using Record = std::map<std::string, Cluster>;              // cluster -> documents

void record_write(Record& record, const std::string& cluster, const std::string& name,
                  const Json& value) {
  Cluster& docs = record[cluster];
  for (auto& d : docs)
    if (d.first == name) {
      d.second = value;
      return;
    }
  docs.emplace_back(name, value);
}

std::string expected_audit(const std::string& key, const Cluster& docs) {
  std::string out = "{\"total_rows\":" + std::to_string(docs.size()) + ",\"rows\":[";
  for (std::size_t i = 0; i < docs.size(); ++i)
    out += (i ? "," : "") + std::string("{\"tkid\":\"") + key +
           "\",\"_rev\":\"1\",\"doc\":" + row_form(docs[i].second) + "}";
  return out + "]}\n";
}

std::string expected_dump(const Record& record) {
  Json witness{Json::kObject, "", {}, {}};
  for (const auto& [cluster, docs] : record) {
    Json c{Json::kObject, "", {}, {}};
    for (const auto& [name, value] : docs) c.set(name, value);
    witness.set(cluster, c);
  }
  Json root{Json::kObject, "", {}, {}};
  root.set("witness", witness);
  std::string out;
  write_dump(out, root, 0);
  return out;
}

// --- client connections ---------------------------------------------------------

struct Received {
  std::string bytes;
  bool gave_up = false;  // the server did not end the connection in time
};

int connect_tcp(int port, bool v4) {
  return support::connect_loopback(port, v4 ? "127.0.0.1" : "::1", kClientWaitSeconds);
}

// Closes with a reset instead of an orderly end.
void reset_close(int fd) {
  const linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

// One client connection, plain or TLS, seen as a byte stream.
class Peer {
 public:
  virtual ~Peer() = default;
  // False when the connection (and over TLS the handshake) did not succeed.
  virtual bool ready() const = 0;
  virtual void send(std::string_view data) = 0;  // best effort: the server may close early
  virtual void end_sending() = 0;
  virtual Received receive_all() = 0;  // until the server ends the connection
  virtual void reset() = 0;
};

class PlainPeer : public Peer {
 public:
  PlainPeer(int port, bool v4) : fd_(connect_tcp(port, v4)) {}
  ~PlainPeer() override {
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const override { return fd_ >= 0; }
  void send(std::string_view data) override {
    for (std::size_t off = 0; off < data.size();) {
      const ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  void end_sending() override { shutdown(fd_, SHUT_WR); }
  Received receive_all() override {
    Received r;
    char buf[16384];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        r.bytes.append(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        r.gave_up = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        return r;  // end of stream, or a reset: the server ended it either way
      }
    }
  }
  void reset() override {
    reset_close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class TlsPeer : public Peer {
 public:
  TlsPeer(SSL_CTX* ctx, int port) : fd_(connect_tcp(port, false)) {
    if (fd_ < 0) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    ready_ = SSL_connect(ssl_) == 1;
    ERR_clear_error();
  }
  ~TlsPeer() override {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const override { return ready_; }
  void send(std::string_view data) override {
    if (!data.empty() && SSL_write(ssl_, data.data(), static_cast<int>(data.size())) <= 0)
      ERR_clear_error();
  }
  // The server reads the closure alert as the end of the peer's sending side.
  void end_sending() override {
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  Received receive_all() override {
    Received r;
    char buf[16384];
    for (;;) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        r.bytes.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      const int err = SSL_get_error(ssl_, n);
      const int saved_errno = errno;
      ERR_clear_error();
      // A blocking socket whose receive time-out ran out reports "want read".
      r.gave_up =
          err == SSL_ERROR_WANT_READ ||
          (err == SSL_ERROR_SYSCALL && (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK));
      return r;
    }
  }
  void reset() override {
    SSL_free(ssl_);
    ssl_ = nullptr;
    reset_close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool ready_ = false;
};

// A TLS ClientHello made in memory, for peers that stop in the handshake.

// --- peer kinds and their tallies -----------------------------------------------

enum Kind {
  kGoodWrite,
  kBigWrite,
  kShortBodyClosed,
  kAudit,
  kGarbage,
  kCutHeader,
  kCutBody,
  kReset,
  kStall,
  kLongLine,
  kNotJson,
  kBadUtf8,
  kBadLength,
  kRawGarbage,  // TLS port: bytes that are no TLS
  kPlainToTls,  // TLS port: plain HTTP
  kNoCert,      // TLS port: a client without a certificate
  kOtherCa,     // TLS port: a certificate from another CA
  kHelloStall,  // TLS port: a ClientHello, then silence
  kHelloReset,  // TLS port: a ClientHello, then a reset
  kKinds
};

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

struct Mix {
  Kind kind;
  int weight;
};

// Plain and TLS share the HTTP-level kinds; stalls are rare since each one
// holds the single-threaded server for a whole time-out.
constexpr Mix kPlainMix[] = {
    {kGoodWrite, 400}, {kBigWrite, 10}, {kShortBodyClosed, 20}, {kAudit, 120}, {kGarbage, 70},
    {kCutHeader, 60},  {kCutBody, 60},  {kReset, 60},           {kStall, 15},  {kLongLine, 25},
    {kNotJson, 50},    {kBadUtf8, 40},  {kBadLength, 40},
};
constexpr Mix kTlsMix[] = {
    {kGoodWrite, 400}, {kBigWrite, 10},   {kShortBodyClosed, 20}, {kAudit, 120},
    {kGarbage, 40},    {kCutHeader, 40},  {kCutBody, 40},         {kReset, 40},
    {kStall, 8},       {kLongLine, 15},   {kNotJson, 40},         {kBadUtf8, 30},
    {kBadLength, 30},  {kRawGarbage, 30}, {kPlainToTls, 30},      {kNoCert, 30},
    {kOtherCa, 15},    {kHelloStall, 6},  {kHelloReset, 20},
};

// What every storm run shares: the server's port and, for TLS, the contexts.
struct Target {
  int port = 0;
  bool tls = false;
  SSL_CTX* good = nullptr;  // holds a client certificate of the server's CA
  SSL_CTX* no_cert = nullptr;
  SSL_CTX* other_ca = nullptr;  // a certificate from an unrelated CA
  const Mix* mix = nullptr;
  std::size_t mix_size = 0;
  int peers_per_thread = 0;
  Clock::time_point deadline;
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
        "hello", "{\"a\":1}x", "{\"a\": \"x\"}", "{\"a\":1}\n", "[1,2",   "{\"a\":1,}", "{}{}",
        "'a'",   "{a:1}",      "[1,]",           "tru",         "\"open", "{\"a\"}",    "",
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

const std::string kWelcomeBody = "{\"couchdb\":\"Welcome\",\"version\":\"1.0.0\"}\n";

TEST(Storm, PlainHttpServerSurvivesAndKeepsExactlyTheAcknowledgedDocuments) {
  e2e::TempDir dir;
  const int port = e2e::free_port();
  e2e::Process server({"-n", "-p", std::to_string(port), "-cfg", dir.file("none.cfg"),
                       "--sockettimeout", kPlainTimeout},
                      dir.path());
  ASSERT_TRUE(server.wait_listening(port)) << server.err();
  Target target;
  target.port = port;
  target.mix = kPlainMix;
  target.mix_size = std::size(kPlainMix);
  target.peers_per_thread = kPlainPeersPerThread;
  storm(target, server, "plain HTTP", [&] {
    EXPECT_EQ(e2e::body_of(e2e::exchange(port, "GET / HTTP/1.0\r\n\r\n")), kWelcomeBody);
  });
}

// --- TLS --------------------------------------------------------------------------

class TlsContexts {
 public:
  explicit TlsContexts(const e2e::TempDir& certs) {
    good = make(certs.file("client.pem"), certs.file("client.key"));
    no_cert = make("", "");
    other_ca = make(certs.file("other-ca/client.pem"), certs.file("other-ca/client.key"));
  }
  ~TlsContexts() {
    SSL_CTX_free(good);
    SSL_CTX_free(no_cert);
    SSL_CTX_free(other_ca);
  }
  SSL_CTX* good;
  SSL_CTX* no_cert;
  SSL_CTX* other_ca;

 private:
  static SSL_CTX* make(const std::string& cert, const std::string& key) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // The server drops TLS without a closure alert: that is its end of stream.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    if (!cert.empty() && (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
                          SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1))
      throw std::runtime_error("client certificate " + cert + " does not load");
    return ctx;
  }
};

TEST(Storm, TlsServerSurvivesAndKeepsExactlyTheAcknowledgedDocuments) {
  e2e::TempDir certs;
  const std::string make = std::string(TOLVEK_SOURCE_DIR) + "/scripts/make-certs.sh " +
                           certs.path() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  e2e::TempDir dir;
  dir.write("cert.pem", certs.read("cert.pem"));
  dir.write("cacert.pem", certs.read("cacert.pem"));
  const int port = e2e::free_port();
  e2e::Process server(
      {"-p", std::to_string(port), "-cfg", dir.file("none.cfg"), "--sockettimeout", kTlsTimeout},
      dir.path());
  ASSERT_TRUE(server.wait_listening(port)) << server.err();
  TlsContexts contexts(certs);
  Target target;
  target.port = port;
  target.tls = true;
  target.good = contexts.good;
  target.no_cert = contexts.no_cert;
  target.other_ca = contexts.other_ca;
  target.mix = kTlsMix;
  target.mix_size = std::size(kTlsMix);
  target.peers_per_thread = kTlsPeersPerThread;
  storm(target, server, "TLS", [&] {
    // A handshake may time out on a busy machine: a few tries, bounded.
    std::string reply;
    for (int i = 0; i < 5 && reply.empty(); ++i) {
      TlsPeer peer(contexts.good, port);
      if (!peer.ready()) continue;
      peer.send("GET / HTTP/1.0\r\n\r\n");
      reply = peer.receive_all().bytes;
    }
    EXPECT_EQ(e2e::body_of(reply), kWelcomeBody);
  });
}

}  // namespace
