// Runs one request through a real WitnessHandler over a scripted connection,
// against a store the test keeps between requests, and collects the reply
// pieces and the output lines.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/document_store.h"
#include "service/witness_handler.h"
#include "support/fake_connection.h"

namespace route_test {

using testing_support::PeerStep;

struct Exchange {
  int status = 0;                   // 0: no reply head was written
  std::vector<std::string> pieces;  // every write after the head
  std::vector<std::string> out;     // request log messages, without "<host> : <port> - "
  std::string err;                  // the request error report, if any
  std::size_t bytes_read = 0;

  std::string body() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

inline std::string access(const std::string& requestline, int code) {
  return "\"" + requestline + "\" " + std::to_string(code) + " -";
}

class RouteTest : public ::testing::Test {
 protected:
  RouteTest() : qdb_(service::make_qdb()) {}

  // `fail_write_at`: the 0-based write (the head is write 0) that fails as on a
  // reset peer.
  Exchange run(std::vector<PeerStep> script, int fail_write_at = -1) {
    testing_support::CapturedOutput captured;
    testing_support::FakeConnection conn(std::move(script));
    conn.fail_write_at = fail_write_at;
    service::WitnessHandler handler(conn, *qdb_, version_);
    handler.handle();

    Exchange x;
    std::size_t first_piece = 0;
    if (!conn.writes.empty() && conn.writes[0].rfind("HTTP/1.0 ", 0) == 0) {
      x.status = std::stoi(conn.writes[0].substr(9, 3));
      first_piece = 1;
    }
    x.pieces.assign(conn.writes.begin() + static_cast<long>(first_piece), conn.writes.end());
    const std::string prefix = "::1 : 5555 - ";
    for (const auto& line : captured.out.writes()) {
      EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
      EXPECT_EQ(line.back(), '\n') << line;
      x.out.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    }
    x.err = captured.err.text();
    x.bytes_read = conn.bytes_read;
    return x;
  }
  Exchange run(const std::string& request) { return run({testing_support::data(request)}); }
  Exchange get(const std::string& path) { return run("GET " + path + " HTTP/1.0\r\n\r\n"); }
  Exchange put(const std::string& path, const std::string& body) {
    return run("PUT " + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
  }

  // A fresh store, as between two runs of the service.
  void reset() { qdb_ = service::make_qdb(); }
  std::string dump() const { return service::dump_form(*qdb_); }
  service::Store& qdb() { return *qdb_; }

 private:
  std::unique_ptr<service::Store> qdb_;
  const std::string version_ = "7.1.0-c";
};

}  // namespace route_test
