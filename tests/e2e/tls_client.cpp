#include "e2e/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_client.h"

namespace e2e {
namespace {

// OpenSSL writes to the socket itself: a server that closed early must fail
// the client's write, not end the test run.
const bool kSigpipeIgnored = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

constexpr int kWaitSeconds = 10;  // bounds every blocking call

Reply plain_request(int port, const std::string& raw) {
  Reply r;
  const int fd = support::connect_loopback(port, "::1", kWaitSeconds);
  if (fd < 0) return r;
  r.sent = send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raw.size());
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) r.bytes.append(buf, static_cast<std::size_t>(n));
  r.clean_end = n == 0;
  close(fd);
  return r;
}

Reply tls_request(int port, const ClientCerts& certs, const std::string& raw) {
  Reply r;
  const int fd = support::connect_loopback(port, "::1", kWaitSeconds);
  if (fd < 0) return r;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_use_certificate_file(ctx, certs.cert.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx, certs.key.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_load_verify_locations(ctx, certs.cacert.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) == 1) {
    std::size_t done = 0;
    while (done < raw.size()) {
      const int n = SSL_write(ssl, raw.data() + done, static_cast<int>(raw.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    r.sent = done == raw.size();
    char buf[65536];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
      r.bytes.append(buf, static_cast<std::size_t>(n));
    r.clean_end = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  close(fd);
  return r;
}

}  // namespace e2e
