// A byte stream to one peer, plain or TLS.  Every wait is one poll() bounded by
// the connection time-out.  Tests and fuzzers substitute their own streams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/unique_fd.h"

namespace http {

// What the peer may still have sent when its exchange ends, which decides
// whether the connection reads and drops it before closing (see drain_unread).
enum class Unread {
  kNone,      // nothing: a request without a body, wholly taken; the common case
  kPossible,  // the request carried a body or was cut off: look whether bytes wait
  kExpected,  // bytes were left unread, or announced body bytes have not arrived
};

struct PeerAddress {
  std::string host;  // textual IPv6 form, e.g. "::1" or "::ffff:127.0.0.1"
  int port = 0;
  std::uint32_t flowinfo = 0;
  std::uint32_t scope_id = 0;
};

// One peer's byte stream; not copyable, since it stands for a socket.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;
  // Reads at most `n` bytes into `buf`; returns 0 when the peer has ended its
  // sending direction.  Throws TimeoutError, Interrupted or RequestError.
  virtual std::size_t read_some(char* buf, std::size_t n) = 0;
  // Hands every byte to the connection or throws.
  virtual void write_all(std::string_view bytes) = 0;
  // Ends the connection after its exchange: a TLS closure alert when the TLS
  // session is sound, then the end of the sending direction; bytes the peer
  // sent that nobody read are then read and dropped (see drain_unread), so
  // that closing cannot reset the connection under the reply; then the
  // socket is closed.  Never throws.
  virtual void finish(Unread unread) = 0;
  // Ends the connection at once: no closure alert, nothing read; shuts down
  // the sending direction and closes the socket.  Never throws.
  virtual void close() = 0;
  virtual const PeerAddress& peer() const = 0;
};

// Waits on `fd` for `events` (POLLIN / POLLOUT) for at most `timeout` seconds.
// Throws TimeoutError when the wait runs out and Interrupted on SIGINT.
void wait_for(int fd, short events, double timeout);

// Limits of the drain before closing a connection.
inline constexpr std::size_t kMaxDrainBytes = 1 << 20;
inline constexpr int kDrainTimeouts = 10;  // the drain's whole time, in time-outs

// Reads and drops what the peer sent on `fd` (after our sending direction
// has been shut down) until the peer ends its side, kMaxDrainBytes have been
// dropped, one wait runs out (`timeout`), kDrainTimeouts * `timeout` have
// passed, or SIGINT arrives.  With kNone it returns at once, and with
// kPossible too when no byte is waiting: the common end costs no system
// call.  Writes nothing, never throws.
void drain_unread(int fd, Unread unread, double timeout);

// The end of every connection's socket: shuts down the sending direction,
// drains what `unread` says may wait (drain_unread), and closes `fd`.  Does
// nothing when `fd` is already closed; never throws.
void end_socket(UniqueFd& fd, Unread unread, double timeout);

// A plain TCP connection over a non-blocking socket.
class SocketConnection : public Connection {
 public:
  SocketConnection(UniqueFd fd, PeerAddress peer, double timeout);
  ~SocketConnection() override;
  std::size_t read_some(char* buf, std::size_t n) override;
  void write_all(std::string_view bytes) override;
  void finish(Unread unread) override;
  void close() override;
  const PeerAddress& peer() const override { return peer_; }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  PeerAddress peer_;
  double timeout_;
};

}  // namespace http
