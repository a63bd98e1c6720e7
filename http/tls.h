// TLS with mandatory client certificates, and the FIPS mode request and
// report, on OpenSSL 3.
#pragma once
#include <openssl/types.h>

#include <memory>
#include <string>

#include "http/connection.h"
#include "http/unique_fd.h"

namespace http {

// Owners of OpenSSL objects: each frees its object with the library's own
// function, on every path.
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const;
};
struct SslFree {
  void operator()(SSL* ssl) const;
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// Asks the crypto library for FIPS mode: loads the "fips" and "base"
// providers and only then switches the default properties to FIPS.  Writes
// nothing and changes nothing when the provider is not available.
void request_fips_mode();
// 1 while FIPS mode is in force, else 0.
int fips_mode();

// The server-side TLS context for the whole run.
class TlsContext {
 public:
  // Loads the CA bundle, then the certificate chain and the key (both from
  // `cert`).  Throws std::runtime_error naming the file and the fault.
  TlsContext(const std::string& cert, const std::string& cacert);
  SSL_CTX* native() const { return ctx_.get(); }
  // The server certificate's subject ("CN=...", RFC 2253 form) and the end
  // of its validity ("Dec 17 04:12:54 2027 GMT").
  std::string subject() const;
  std::string not_after() const;

 private:
  SslCtxPtr ctx_;
};

// A server-side TLS connection over an accepted non-blocking socket; the
// handshake runs on the first read, every wait under `timeout`.  Throws
// RequestError when the TLS layer cannot be made; `fd` is closed then too.
std::unique_ptr<Connection> make_tls_connection(UniqueFd fd, PeerAddress peer, TlsContext& tls,
                                                double timeout);

}  // namespace http
