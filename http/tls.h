// TLS with mandatory client certificates, and the FIPS mode request and
// report, on OpenSSL 3.
#pragma once
#include <memory>
#include <string>

#include "http/connection.h"

namespace http {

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
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  void* native() const { return ctx_; }

 private:
  void* ctx_ = nullptr;  // SSL_CTX*
};

// A server-side TLS connection over an accepted non-blocking socket (owns
// `fd`); the handshake runs on the first read, every wait under `timeout`.
std::unique_ptr<Connection> make_tls_connection(int fd, PeerAddress peer, TlsContext& tls,
                                                double timeout);

}  // namespace http
