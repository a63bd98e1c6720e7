// SocketConnection and wait_for on a real socket pair: reads, writes, the
// time-out of one wait, a vanished peer, and SIGINT.
#include "http/connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/errors.h"

namespace {

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_), 0);
  }
  void TearDown() override {
    if (fds_[1] >= 0) ::close(fds_[1]);
    // fds_[0] belongs to the connection under test, or is closed here.
    if (!owned_) ::close(fds_[0]);
  }
  http::SocketConnection connect(double timeout) {
    owned_ = true;
    return http::SocketConnection(http::UniqueFd(fds_[0]), {"::1", 1, 0, 0}, timeout);
  }
  void peer_send(const std::string& s) {
    ASSERT_EQ(::send(fds_[1], s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
  }
  int fds_[2] = {-1, -1};
  bool owned_ = false;
};

TEST_F(SocketPair, ReadsWhatIsThereThenSeesTheEndOfThePeersSending) {
  auto conn = connect(1.0);
  peer_send("hello");
  char buf[64];
  ASSERT_EQ(conn.read_some(buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  ::shutdown(fds_[1], SHUT_WR);
  EXPECT_EQ(conn.read_some(buf, sizeof buf), 0u);
}

TEST_F(SocketPair, AWaitWithoutDataRunsOutAfterTheTimeOut) {
  auto conn = connect(0.05);
  char buf[8];
  const auto start = std::chrono::steady_clock::now();
  try {
    conn.read_some(buf, sizeof buf);
    FAIL() << "no time-out";
  } catch (const http::TimeoutError& e) {
    EXPECT_STREQ(e.what(), "timed out");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(SocketPair, ZeroTimeOutServesDataAlreadyThereAndNeverWaits) {
  auto conn = connect(0);
  peer_send("x");
  char buf[8];
  EXPECT_EQ(conn.read_some(buf, sizeof buf), 1u);
  EXPECT_THROW(conn.read_some(buf, sizeof buf), http::TimeoutError);
}

TEST_F(SocketPair, LargeWriteWaitsForThePeerToRead) {
  auto conn = connect(2.0);
  const std::string big(4 << 20, 'b');
  std::size_t got = 0;
  std::thread reader([&] {
    char buf[65536];
    const int fd = fds_[1];
    while (got < big.size()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  });
  conn.write_all(big);
  reader.join();
  EXPECT_EQ(got, big.size());
}

TEST_F(SocketPair, WriteToAPeerThatNeverReadsRunsOut) {
  auto conn = connect(0.05);
  EXPECT_THROW(conn.write_all(std::string(16 << 20, 'b')), http::TimeoutError);
}

TEST_F(SocketPair, WriteToAClosedPeerFailsWithoutSigpipe) {
  auto conn = connect(1.0);
  ::close(fds_[1]);
  fds_[1] = -1;
  try {
    conn.write_all("reply");
    FAIL() << "write succeeded";
  } catch (const http::RequestError& e) {
    EXPECT_EQ(std::string(e.what()), "write: Broken pipe");
  }
}

TEST_F(SocketPair, CloseEndsTheStreamForThePeerAndMayBeRepeated) {
  auto conn = connect(1.0);
  conn.close();
  conn.close();
  EXPECT_EQ(conn.fd(), -1);
  char c;
  EXPECT_EQ(::recv(fds_[1], &c, 1, 0), 0);
}

TEST_F(SocketPair, SigintTurnsAWaitIntoInterrupted) {
  auto conn = connect(5.0);
  http::clear_interrupt();
  http::catch_sigint();
  ::raise(SIGINT);  // blocked outside waits: it lands in the read's wait
  char buf[8];
  EXPECT_THROW(conn.read_some(buf, sizeof buf), http::Interrupted);
  http::release_sigint();
  http::clear_interrupt();
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
