// The storm's client connections, plain or TLS, each seen as a byte stream,
// and the client TLS contexts its peers present.
#pragma once
#include <openssl/ssl.h>

#include <string>
#include <string_view>

namespace e2e::storm {

struct Received {
  std::string bytes;
  bool gave_up = false;  // the server did not end the connection in time
};

// One client connection, plain or TLS, seen as a byte stream.
class Peer {
 public:
  virtual ~Peer() = default;
  // False when the connection (and over TLS the handshake) did not succeed.
  virtual bool ready() const = 0;
  virtual void send(std::string_view data) = 0;  // best effort: the server may close early
  virtual void end_sending() = 0;
  virtual Received receive_all() = 0;  // until the server ends the connection
  virtual void reset() = 0;            // closes with a reset instead of an orderly end
};

class PlainPeer : public Peer {
 public:
  PlainPeer(int port, bool v4);
  ~PlainPeer() override;
  PlainPeer(const PlainPeer&) = delete;
  PlainPeer& operator=(const PlainPeer&) = delete;
  bool ready() const override { return fd_ >= 0; }
  void send(std::string_view data) override;
  void end_sending() override;
  Received receive_all() override;
  void reset() override;

 private:
  int fd_;
};

class TlsPeer : public Peer {
 public:
  TlsPeer(SSL_CTX* ctx, int port);
  ~TlsPeer() override;
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;
  bool ready() const override { return ready_; }
  void send(std::string_view data) override;
  // The server reads the closure alert as the end of the peer's sending side.
  void end_sending() override;
  Received receive_all() override;
  void reset() override;

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool ready_ = false;
};

// The client contexts of a TLS storm, made from the certificates of
// scripts/make-certs.sh in `certs`.
class TlsContexts {
 public:
  explicit TlsContexts(const std::string& certs);
  ~TlsContexts();
  TlsContexts(const TlsContexts&) = delete;
  TlsContexts& operator=(const TlsContexts&) = delete;
  SSL_CTX* good;  // holds a client certificate of the server's CA
  SSL_CTX* no_cert;
  SSL_CTX* other_ca;  // a certificate from an unrelated CA
};

}  // namespace e2e::storm
