// The storm's runner: client threads that each draw peers of many kinds from
// a seeded mix, send them at one running server and check every reply, then
// the final dump against what was acknowledged.
#pragma once
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "e2e/harness.h"

namespace e2e::storm {

// --- peer kinds -------------------------------------------------------------

enum Kind {
  kGoodWrite,
  kBigWrite,
  kShortBodyClosed,
  kAudit,
  kGarbage,
  kCutHeader,
  kCutBody,
  kReset,
  kStall,
  kLongLine,
  kNotJson,
  kBadUtf8,
  kBadLength,
  kRawGarbage,  // TLS port: bytes that are no TLS
  kPlainToTls,  // TLS port: plain HTTP
  kNoCert,      // TLS port: a client without a certificate
  kOtherCa,     // TLS port: a certificate from another CA
  kHelloStall,  // TLS port: a ClientHello, then silence
  kHelloReset,  // TLS port: a ClientHello, then a reset
  kKinds
};

struct Mix {
  Kind kind;
  int weight;
};

// What every storm run shares: the server's port and, for TLS, the contexts.
struct Target {
  int port = 0;
  bool tls = false;
  SSL_CTX* good = nullptr;  // holds a client certificate of the server's CA
  SSL_CTX* no_cert = nullptr;
  SSL_CTX* other_ca = nullptr;  // a certificate from an unrelated CA
  const Mix* mix = nullptr;
  std::size_t mix_size = 0;
  int peers_per_thread = 0;
  std::chrono::steady_clock::time_point deadline;  // set by storm()
};

// Runs the client threads against `server` until each has sent its peers or
// the traffic time is up, prints a table of outcomes under `title`, calls
// `check_still_answers`, then interrupts the server and compares its final
// dump with the documents acknowledged.  Reports through GoogleTest.
void storm(Target target, e2e::Process& server, const std::string& title,
           const std::function<void()>& check_still_answers);

}  // namespace e2e::storm
