// HTTPServerV6 on real loopback sockets: IPv6 and IPv4-mapped peers, the
// time-out of a silent peer, SIGINT while idle and while serving, and the
// failures of creation.  Every wait here is bounded.
#include "http/server.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "probe_handler.h"
#include "support/fake_connection.h"
#include "support/loopback_client.h"

namespace {

using testing_support::CapturedOutput;

constexpr int kClientWaitSeconds = 5;

struct Client {
  int fd = -1;
  int local_port = 0;
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
};

// Connects to the loopback address of `family` on `port`; false when the
// system has no such loopback.
bool connect_client(Client& c, int family, int port) {
  c.fd =
      support::connect_loopback(port, family == AF_INET6 ? "::1" : "127.0.0.1", kClientWaitSeconds);
  if (c.fd < 0) return false;
  c.local_port = support::local_port(c.fd);
  return true;
}

// Everything the server sends until it ends the stream (bounded by SO_RCVTIMEO).
std::string read_to_end(const Client& c) {
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

void send_all(const Client& c, const std::string& bytes) {
  ASSERT_EQ(::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// serve_forever on a thread of its own, stopped by SIGINT to that thread.
class ServingThread {
 public:
  explicit ServingThread(http::HTTPServerV6& server)
      : thread_([this, &server] {
          try {
            server.serve_forever();
          } catch (const std::exception& e) {
            failure_ = e.what();
          }
          done_ = true;
        }) {}
  ~ServingThread() {
    if (thread_.joinable()) stop();
  }
  // Only after the loop is known to run (a request was served): before
  // catch_sigint() the default action would end the test process.
  void stop() {
    ::pthread_kill(thread_.native_handle(), SIGINT);
    for (int i = 0; i < 500 && !done_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done_) {
      ADD_FAILURE() << "serve loop did not end on SIGINT";
      std::abort();  // bounded: never hang the test run
    }
    thread_.join();
    EXPECT_EQ(failure_, "");
  }

 private:
  std::atomic<bool> done_{false};
  std::string failure_;
  std::thread thread_;
};

http::HandlerContext context(double timeout) { return http::HandlerContext{timeout}; }

std::string log_line(const std::string& host, int port, const std::string& message) {
  return host + " : " + std::to_string(port) + " - " + message + "\n";
}

const std::string kWelcome = "{\"couchdb\":\"Welcome\",\"version\":\"9.9\"}\n";

TEST(Server, ServesIPv6AndMappedIPv4PeersOneRequestEachThenStopsOnSigint) {
  CapturedOutput captured;
  http::HTTPServerV6 server("::", 0, context(2.0), http_test::probe_factory());
  ServingThread serving(server);

  Client v6;
  if (!connect_client(v6, AF_INET6, server.port())) GTEST_SKIP() << "no IPv6 loopback";
  send_all(v6, "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  const std::string reply = read_to_end(v6);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\nServer: tolvek\r\nDate: ", 0), 0u) << reply;
  EXPECT_EQ(reply.substr(reply.size() - kWelcome.size()), kWelcome);
  EXPECT_EQ(reply.find(kWelcome), reply.size() - kWelcome.size()) << "one reply only";

  Client v4;
  ASSERT_TRUE(connect_client(v4, AF_INET, server.port()));
  send_all(v4, "GET /\r\n\r\n");
  EXPECT_EQ(read_to_end(v4), kWelcome);

  serving.stop();
  EXPECT_EQ(
      captured.out.writes(),
      (std::vector<std::string>{log_line("::1", v6.local_port, "\"GET / HTTP/1.1\" 200 -"),
                                log_line("::ffff:127.0.0.1", v4.local_port, "\"GET /\" 200 -")}));
  EXPECT_TRUE(captured.err.writes().empty());
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "SIGINT is caught only while serving";
}

TEST(Server, SilentPeerGetsNothingAndTheTimeOutMessageThenTheNextIsServed) {
  CapturedOutput captured;
  http::HTTPServerV6 server("::", 0, context(0.1), http_test::probe_factory());
  ServingThread serving(server);
  Client silent;
  if (!connect_client(silent, AF_INET6, server.port())) GTEST_SKIP() << "no IPv6 loopback";
  EXPECT_EQ(read_to_end(silent), "");
  Client next;
  ASSERT_TRUE(connect_client(next, AF_INET6, server.port()));
  send_all(next, "GET /\r\n\r\n");
  EXPECT_EQ(read_to_end(next), kWelcome);
  serving.stop();
  const auto out = captured.out.writes();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], log_line("::1", silent.local_port, "Request timed out: timed out"));
}

TEST(Server, SigintDuringAnExchangeClosesItWithoutReportAndEndsTheLoop) {
  CapturedOutput captured;
  http::HTTPServerV6 server("::", 0, context(30.0), http_test::probe_factory());
  ServingThread serving(server);
  Client first;
  if (!connect_client(first, AF_INET6, server.port())) GTEST_SKIP() << "no IPv6 loopback";
  send_all(first, "GET /\r\n\r\n");
  EXPECT_EQ(read_to_end(first), kWelcome);

  Client waiting;
  ASSERT_TRUE(connect_client(waiting, AF_INET6, server.port()));
  send_all(waiting, "GET / HTTP/1.0\r\n");  // the header block never ends
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  serving.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(read_to_end(waiting), "");
  EXPECT_EQ(captured.out.writes().size(), 1u);
  EXPECT_TRUE(captured.err.writes().empty());
}

TEST(Server, CreationFailuresAreReadable) {
  for (const long long port : {-1LL, 65536LL, 1LL << 40}) {
    try {
      http::HTTPServerV6 server("::", port, context(1), http_test::probe_factory());
      ADD_FAILURE() << "port " << port << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "port must be 0-65535");
    }
  }
  http::HTTPServerV6 first("::", 0, context(1), http_test::probe_factory());
  try {
    http::HTTPServerV6 second("::", first.port(), context(1), http_test::probe_factory());
    ADD_FAILURE() << "bound a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
  }
  EXPECT_THROW(http::HTTPServerV6("not-an-address", 0, context(1), http_test::probe_factory()),
               std::runtime_error);
}

TEST(Server, CloseReleasesThePortOnce) {
  http::HTTPServerV6 server("::", 0, context(1), http_test::probe_factory());
  const int port = server.port();
  ASSERT_GT(port, 0);
  server.server_close();
  server.server_close();
  EXPECT_EQ(server.port(), -1);
  http::HTTPServerV6 again("::", port, context(1), http_test::probe_factory());  // free again
  EXPECT_EQ(again.port(), port);
}

}  // namespace
