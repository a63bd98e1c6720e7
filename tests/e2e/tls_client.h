// A small client for the end-to-end tests: one request per connection over
// plain TCP or TLS (OpenSSL), reading the answer to its end.  Every blocking
// call is bounded.
#pragma once
#include <string>

namespace e2e {

// A client's certificate, key and the CA bundle it trusts the server by.
struct ClientCerts {
  std::string cert, key, cacert;
};

// What a client got: the bytes, and whether the stream ended cleanly (a
// closure alert over TLS, the end of the stream in plain).
struct Reply {
  bool sent = false;  // the whole request went out
  std::string bytes;
  bool clean_end = false;
};

// Sends the whole of `raw` before reading anything, as simple clients do.
Reply plain_request(int port, const std::string& raw);
// The same over TLS, verifying the server against `certs.cacert`.
Reply tls_request(int port, const ClientCerts& certs, const std::string& raw);

}  // namespace e2e
