// Test doubles for the HTTP front end: a Connection that hands out scripted
// bytes and records what is written, and a guard that captures the two
// process-wide output sinks.  Used by the http and service unit tests and by
// the request fuzzer.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/connection.h"
#include "http/errors.h"
#include "output/custom_io.h"

namespace testing_support {

// One step of what the peer does, in order.
struct PeerStep {
  enum Kind { kData, kTimeout, kInterrupt, kReset } kind = kData;
  std::string bytes;  // for kData
};

inline PeerStep data(std::string bytes) { return {PeerStep::kData, std::move(bytes)}; }
inline PeerStep timeout() { return {PeerStep::kTimeout, {}}; }
inline PeerStep interrupt() { return {PeerStep::kInterrupt, {}}; }
inline PeerStep reset() { return {PeerStep::kReset, {}}; }

// Reads hand out each data step in pieces of at most the requested size;
// kTimeout / kInterrupt / kReset throw what a socket wait would.  After the
// script the peer has ended its sending (reads return 0).  Writes are kept
// one string per write_all call; `fail_write_at` (0-based) makes that write
// fail as on a reset peer.
class FakeConnection : public http::Connection {
 public:
  explicit FakeConnection(std::vector<PeerStep> script = {},
                          http::PeerAddress peer = {"::1", 5555, 0, 0})
      : script_(script.begin(), script.end()), peer_(std::move(peer)) {}

  std::size_t read_some(char* buf, std::size_t n) override {
    ++reads;
    while (!script_.empty()) {
      PeerStep& step = script_.front();
      switch (step.kind) {
        case PeerStep::kTimeout:
          script_.pop_front();
          throw http::TimeoutError("timed out");
        case PeerStep::kInterrupt:
          script_.pop_front();
          throw http::Interrupted();
        case PeerStep::kReset:
          script_.pop_front();
          throw http::RequestError("read: Connection reset by peer");
        case PeerStep::kData:
          if (step.bytes.empty()) {
            script_.pop_front();
            continue;
          }
          const std::size_t k = std::min(n, step.bytes.size());
          std::memcpy(buf, step.bytes.data(), k);
          step.bytes.erase(0, k);
          if (step.bytes.empty()) script_.pop_front();
          bytes_read += k;
          return k;
      }
    }
    return 0;
  }

  void write_all(std::string_view bytes) override {
    if (static_cast<int>(writes.size()) == fail_write_at) {
      fail_write_at = -1;
      throw http::RequestError("write: Connection reset by peer");
    }
    if (closed) throw http::RequestError("write after close");
    writes.emplace_back(bytes);
  }

  void finish(http::Unread how) override {
    finished = true;
    unread = how;
  }
  void close() override { closed = true; }
  const http::PeerAddress& peer() const override { return peer_; }

  std::string written() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  std::vector<std::string> writes;
  int fail_write_at = -1;
  bool closed = false;
  bool finished = false;
  http::Unread unread = http::Unread::kNone;
  int reads = 0;
  std::size_t bytes_read = 0;

 private:
  std::deque<PeerStep> script_;
  http::PeerAddress peer_;
};

// A sink that keeps every write; safe to write from a server thread while a
// test thread reads.
class RecordingSink : public output::TextSink {
 public:
  void write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    writes_.emplace_back(text);
  }
  void flush() override {}
  std::vector<std::string> writes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }
  std::string text() const {
    std::string all;
    for (const auto& w : writes()) all += w;
    return all;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

// Points output::out() / output::err() at recording sinks for its lifetime.
class CapturedOutput {
 public:
  CapturedOutput() : old_out_(&output::out()), old_err_(&output::err()) {
    output::install(out, err);
  }
  ~CapturedOutput() { output::install(*old_out_, *old_err_); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  RecordingSink out;
  RecordingSink err;

 private:
  output::TextSink* old_out_;
  output::TextSink* old_err_;
};

}  // namespace testing_support
