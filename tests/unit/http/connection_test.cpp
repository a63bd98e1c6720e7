// SocketConnection and wait_for on a real socket pair: reads, writes, the
// time-out of one wait, a vanished peer, and SIGINT.
#include "http/connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

// What the drain before closing leaves in the socket: it reads only when bytes
// are waiting or more were announced, and stops at the peer's end, after
// kMaxDrainBytes, or when a wait runs out.
class Drain : public SocketPair {
 protected:
  int fd() const { return fds_[0]; }
  // Everything readable on our side now: the bytes, and whether the end came.
  std::pair<std::size_t, bool> rest() {
    std::size_t n = 0;
    char buf[65536];
    for (;;) {
      pollfd p{fd(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) return {n, false};
      const ssize_t got = ::recv(fd(), buf, sizeof buf, 0);
      if (got <= 0) return {n, got == 0};
      n += static_cast<std::size_t>(got);
    }
  }
};

TEST_F(Drain, ReadsUntilThePeerEnds) {
  peer_send(std::string(100000, 'x'));
  ::shutdown(fds_[1], SHUT_WR);
  http::drain_unread(fd(), http::Unread::kPossible, 1.0);
  EXPECT_EQ(rest(), std::make_pair(std::size_t{0}, true));
}

TEST_F(Drain, NothingWaitingOrNothingExpectedReadsNothing) {
  http::drain_unread(fd(), http::Unread::kPossible, 5.0);  // returns at once: no wait
  peer_send("later");
  // Bytes are waiting, but a request without a body leaves them for the close.
  http::drain_unread(fd(), http::Unread::kNone, 5.0);
  EXPECT_EQ(rest(), std::make_pair(std::size_t{5}, false));
}

TEST_F(Drain, AnnouncedBytesThatNeverComeCostOneWait) {
  http::drain_unread(fd(), http::Unread::kExpected, 0.05);
  peer_send("late");
  EXPECT_EQ(rest(), std::make_pair(std::size_t{4}, false));
}

TEST_F(Drain, StopsAfterTheByteLimit) {
  const std::size_t total = 3 * http::kMaxDrainBytes;
  std::thread flood([&] {
    const std::string chunk(65536, 'f');
    std::size_t sent = 0;
    while (sent < total) {
      pollfd p{fds_[1], POLLOUT, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::send(fds_[1], chunk.data(), std::min(chunk.size(), total - sent), 0);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds_[1], SHUT_WR);
  });
  http::drain_unread(fd(), http::Unread::kExpected, 2.0);
  const auto [left, ended] = rest();
  flood.join();
  const std::size_t dropped = total - left;
  EXPECT_TRUE(ended);
  EXPECT_GE(dropped, http::kMaxDrainBytes);
  EXPECT_LT(dropped, http::kMaxDrainBytes + 65536);
}

TEST_F(Drain, APeerThatKeepsSendingIsCutAfterTenTimeOuts) {
  constexpr int kBytes = 1000;  // one each 10 ms: 10 s unless the drain gives up
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread trickle([&] {
    for (int i = 0; i < kBytes && !stop; ++i) {
      if (::send(fds_[1], "t", 1, 0) == 1) ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  http::drain_unread(fd(), http::Unread::kExpected, 0.05);  // the whole drain: at most 0.5 s
  const int sent_when_cut = sent;
  stop = true;
  trickle.join();
  EXPECT_LT(sent_when_cut, kBytes) << "the drain waited for the peer to stop";
}

}  // namespace
