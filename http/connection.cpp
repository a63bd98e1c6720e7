// Plain TCP connections over non-blocking sockets.  Every read or write is
// tried first and waited for only when the socket is not ready, so a peer that
// keeps up costs no poll at all.
#include "http/connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>

#include "http/errors.h"
#include "text/os_error.h"

namespace http {
namespace {

// poll() takes whole milliseconds; a positive time-out is rounded up so that
// 0.0001 s still waits, and anything that is not a positive number (zero,
// negative, NaN) does not wait at all: data already there is still served.
int timeout_ms(double timeout) {
  if (!(timeout > 0)) return 0;
  const double ms = std::ceil(timeout * 1000.0);
  return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

void wait_for(int fd, short events, double timeout) {
  using Clock = std::chrono::steady_clock;
  const int total_ms = timeout_ms(timeout);
  const auto deadline = Clock::now() + std::chrono::milliseconds(total_ms);
  int left_ms = total_ms;
  for (;;) {
    // A SIGINT that landed outside a system call has set the flag only.
    if (interrupt_requested()) throw Interrupted();
    pollfd p{fd, events, 0};
    const timespec ts{left_ms / 1000, (left_ms % 1000) * 1000000L};
    const int rc = ::ppoll(&p, 1, &ts, wait_sigmask());
    if (rc > 0) return;  // ready, or an error/hang-up the next call reports
    if (rc == 0) throw TimeoutError("timed out");
    if (errno != EINTR) throw RequestError(text::os_error_text("poll", errno));
    if (interrupt_requested()) throw Interrupted();
    // Another signal: wait for what is left of this one wait, not anew.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    left_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
}

void drain_unread(int fd, Unread unread, double timeout) {
  using Clock = std::chrono::steady_clock;
  if (unread == Unread::kNone) return;
  int waiting = 0;
  if (unread == Unread::kPossible && (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)) return;
  const int wait_ms = timeout_ms(timeout);
  const long long limit_ms = static_cast<long long>(wait_ms) * kDrainTimeouts;
  const auto start = Clock::now();
  char buf[16384];
  std::size_t dropped = 0;
  while (dropped < kMaxDrainBytes) {
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got == 0) return;  // the peer has ended its side
    if (got > 0) {
      dropped += static_cast<std::size_t>(got);
      continue;
    }
    if (errno == EINTR) {
      if (interrupt_requested()) return;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    const long long left =
        limit_ms -
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (left <= 0) return;
    const long long ms = std::min<long long>(wait_ms, left);
    pollfd p{fd, POLLIN, 0};
    const timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    const int rc = ::ppoll(&p, 1, &ts, wait_sigmask());
    if (rc == 0) return;  // a wait ran out
    if (rc < 0 && (errno != EINTR || interrupt_requested())) return;
  }
}

void end_socket(UniqueFd& fd, Unread unread, double timeout) {
  if (!fd) return;
  // The peer reads until the end of the stream; shutting down the sending
  // side first makes that end reach it even if unread bytes are pending.
  ::shutdown(fd.get(), SHUT_WR);
  drain_unread(fd.get(), unread, timeout);
  fd.reset();
}

SocketConnection::SocketConnection(UniqueFd fd, PeerAddress peer, double timeout)
    : fd_(std::move(fd)), peer_(std::move(peer)), timeout_(timeout) {}

SocketConnection::~SocketConnection() { close(); }

std::size_t SocketConnection::read_some(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buf, n, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_for(fd_.get(), POLLIN, timeout_);
    } else if (errno == EINTR) {
      if (interrupt_requested()) throw Interrupted();
    } else {
      throw RequestError(text::os_error_text("read", errno));
    }
  }
}

void SocketConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that has gone must fail this write, not the process.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_for(fd_.get(), POLLOUT, timeout_);
    } else if (errno == EINTR) {
      if (interrupt_requested()) throw Interrupted();
    } else {
      throw RequestError(text::os_error_text("write", errno));
    }
  }
}

void SocketConnection::finish(Unread unread) { end_socket(fd_, unread, timeout_); }

void SocketConnection::close() { end_socket(fd_, Unread::kNone, timeout_); }

}  // namespace http
