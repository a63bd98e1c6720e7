// The storm's client connections over loopback, plain and TLS.
#include "e2e/storm_peers.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/loopback_client.h"

namespace e2e::storm {
namespace {

// Bounds every wait of a client; the server ends each connection long before.
constexpr int kClientWaitSeconds = 20;

int connect_tcp(int port, bool v4) {
  return support::connect_loopback(port, v4 ? "127.0.0.1" : "::1", kClientWaitSeconds);
}

// Closes with a reset instead of an orderly end.
void reset_close(int fd) {
  const linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

SSL_CTX* client_context(const std::string& cert, const std::string& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The server drops TLS without a closure alert: that is its end of stream.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (!cert.empty() && (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
                        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1))
    throw std::runtime_error("client certificate " + cert + " does not load");
  return ctx;
}

}  // namespace

PlainPeer::PlainPeer(int port, bool v4) : fd_(connect_tcp(port, v4)) {}

PlainPeer::~PlainPeer() {
  if (fd_ >= 0) close(fd_);
}

void PlainPeer::send(std::string_view data) {
  for (std::size_t off = 0; off < data.size();) {
    const ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void PlainPeer::end_sending() { shutdown(fd_, SHUT_WR); }

Received PlainPeer::receive_all() {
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

void PlainPeer::reset() {
  reset_close(fd_);
  fd_ = -1;
}

TlsPeer::TlsPeer(SSL_CTX* ctx, int port) : fd_(connect_tcp(port, false)) {
  if (fd_ < 0) return;
  ssl_ = SSL_new(ctx);
  SSL_set_fd(ssl_, fd_);
  ready_ = SSL_connect(ssl_) == 1;
  ERR_clear_error();
}

TlsPeer::~TlsPeer() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) close(fd_);
}

void TlsPeer::send(std::string_view data) {
  if (!data.empty() && SSL_write(ssl_, data.data(), static_cast<int>(data.size())) <= 0)
    ERR_clear_error();
}

void TlsPeer::end_sending() {
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

Received TlsPeer::receive_all() {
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
    r.gave_up = err == SSL_ERROR_WANT_READ ||
                (err == SSL_ERROR_SYSCALL && (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK));
    return r;
  }
}

void TlsPeer::reset() {
  SSL_free(ssl_);
  ssl_ = nullptr;
  reset_close(fd_);
  fd_ = -1;
}

TlsContexts::TlsContexts(const std::string& certs)
    : good(client_context(certs + "/client.pem", certs + "/client.key")),
      no_cert(client_context("", "")),
      other_ca(client_context(certs + "/other-ca/client.pem", certs + "/other-ca/client.key")) {}

TlsContexts::~TlsContexts() {
  SSL_CTX_free(good);
  SSL_CTX_free(no_cert);
  SSL_CTX_free(other_ca);
}

}  // namespace e2e::storm
