// TLS with mandatory client certificates over non-blocking sockets, and the
// FIPS mode request and report, on OpenSSL 3.
#include "http/tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "http/errors.h"
#include "text/os_error.h"

namespace http {
namespace {

// TLS 1.2 suites: forward secrecy and AEAD only.  TLS 1.3 suites are
// OpenSSL's own list, which meets both already.
constexpr char kTls12Ciphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20";
// Without a session id context OpenSSL refuses to resume sessions whose
// client certificate was verified.
constexpr unsigned char kSessionIdContext[] = "tolvek";
// Sessions kept for resumption: a witness has a handful of clients, and the
// oldest session goes first when the cache is full.
constexpr long kSessionCacheSize = 1024;
// One TLS 1.3 ticket per handshake is enough: every resumed handshake hands
// the client a fresh one for its next connection.
constexpr std::size_t kTicketsPerHandshake = 1;
constexpr std::size_t kErrorTextSize = 256;
// The whole handshake's deadline, in connection time-outs.
constexpr int kHandshakeTimeouts = 10;

// Empties the error queue into one readable text, oldest error first.
std::string take_errors() {
  std::string text;
  char buf[kErrorTextSize];
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "unknown OpenSSL error" : text;
}

[[noreturn]] void fail_file(const char* what, const std::string& path, const char* fault) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + fault + ": " + take_errors());
}

// One accepted connection with a server-side TLS layer.  The handshake runs
// inside the first read (or write), so its waits fall under the time-out; the
// whole handshake also has a deadline, since until it completes the peer is
// unauthenticated and must not hold the single-threaded service by dripping.
class TlsConnection : public Connection {
 public:
  TlsConnection(UniqueFd fd, PeerAddress peer, SslPtr ssl, double timeout)
      : fd_(std::move(fd)), peer_(std::move(peer)), ssl_(std::move(ssl)), timeout_(timeout) {}
  ~TlsConnection() override { close(); }

  std::size_t read_some(char* buf, std::size_t n) override {
    if (!handshake()) return 0;
    for (;;) {
      ERR_clear_error();
      errno = 0;
      std::size_t got = 0;
      if (SSL_read_ex(ssl_.get(), buf, n, &got) == 1) {
        got_data_ = true;
        return got;
      }
      const int err = SSL_get_error(ssl_.get(), 0);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err == SSL_ERROR_SYSCALL && errno == 0) return 0;  // EOF without alert
      // A peer that leaves right after the handshake resets the connection
      // when it has not read our TLS 1.3 tickets; before the first byte of a
      // request that is the same silent end as a close.
      if (err == SSL_ERROR_SYSCALL && !got_data_ && peer_gone(errno)) return 0;
      wait_or_fail(err, "TLS read failed", timeout_);
    }
  }

  void write_all(std::string_view bytes) override {
    if (!handshake()) throw RequestError("TLS write failed: the peer closed the connection");
    while (!bytes.empty()) {
      ERR_clear_error();
      errno = 0;
      std::size_t sent = 0;
      if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &sent) == 1) {
        bytes.remove_prefix(sent);
        continue;
      }
      try {
        wait_or_fail(SSL_get_error(ssl_.get(), 0), "TLS write failed", timeout_);
      } catch (const TimeoutError&) {
        broken_ = true;  // a record is half written: nothing may follow it
        throw;
      }
    }
  }

  void finish(Unread unread) override {
    if (!ssl_) return;
    if (done_ && !broken_) {
      // The closure alert tells the peer that the reply, which carries no
      // length, is whole.  Sent once; the peer's own alert is not awaited,
      // and a peer that does not read cannot make this wait.
      ERR_clear_error();
      SSL_shutdown(ssl_.get());
      ERR_clear_error();
    }
    // Records read ahead but not yet taken: the peer was sending more than
    // the request, and more of it may still be on its way.
    if (SSL_has_pending(ssl_.get()) == 1) unread = Unread::kExpected;
    ssl_.reset();
    // A failed handshake sent no reply that unread bytes could destroy.
    end_socket(fd_, done_ ? unread : Unread::kNone, timeout_);
  }

  void close() override {
    if (ssl_) {
      // Marking a sound connection as shut down sends nothing, but keeps
      // OpenSSL from dropping its session from the resumption cache.
      if (done_ && !broken_)
        SSL_set_shutdown(ssl_.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
      ssl_.reset();  // no closure alert
    }
    end_socket(fd_, Unread::kNone, timeout_);
  }

  const PeerAddress& peer() const override { return peer_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Completes the server side of the handshake.  Returns false when the peer
  // closed before or during it, which ends the connection silently.
  bool handshake() {
    if (done_) return true;
    const bool limited = timeout_ > 0;
    const auto start = Clock::now();
    for (;;) {
      ERR_clear_error();
      errno = 0;
      if (SSL_accept(ssl_.get()) == 1) {
        done_ = true;
        return true;
      }
      const int err = SSL_get_error(ssl_.get(), 0);
      if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && peer_gone(errno))) {
        return false;
      }
      double wait = timeout_;
      if (limited) {
        const double left = timeout_ * kHandshakeTimeouts -
                            std::chrono::duration<double>(Clock::now() - start).count();
        if (left <= 0) throw TimeoutError("timed out");
        wait = std::min(wait, left);
      }
      wait_or_fail(err, "TLS handshake failed", wait);
    }
  }

  static bool peer_gone(int e) { return e == 0 || e == ECONNRESET || e == EPIPE; }

  // Waits (at most `wait` seconds) when OpenSSL asks for it; otherwise
  // throws the fault.
  void wait_or_fail(int err, const char* what, double wait) {
    const int saved_errno = errno;
    if (err == SSL_ERROR_WANT_READ) {
      // OpenSSL reads ahead: bytes it holds already (a request that came
      // with the handshake's last flight) would not wake a poll of the socket.
      if (SSL_pending(ssl_.get()) > 0) return;
      return wait_for(fd_.get(), POLLIN, wait);
    }
    if (err == SSL_ERROR_WANT_WRITE) return wait_for(fd_.get(), POLLOUT, wait);
    broken_ = true;
    std::string text = what;
    if (err == SSL_ERROR_SYSCALL) {
      text = saved_errno != 0 ? text::os_error_text(what, saved_errno)
                              : text + ": unexpected end of stream";
      ERR_clear_error();
    } else {
      text += ": " + take_errors();
      const long verify = SSL_get_verify_result(ssl_.get());
      if (verify != X509_V_OK) {
        text += " (client certificate: ";
        text += X509_verify_cert_error_string(verify);
        text += ")";
      }
    }
    throw RequestError(text);
  }

  UniqueFd fd_;
  PeerAddress peer_;
  SslPtr ssl_;
  double timeout_;
  bool done_ = false;      // handshake complete
  bool got_data_ = false;  // a request byte has arrived
  bool broken_ = false;    // a fatal TLS fault or a half-written record: no alert, no resumption
};

}  // namespace

void SslCtxFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
void SslFree::operator()(SSL* ssl) const { SSL_free(ssl); }

void request_fips_mode() {
  // try_load with fallbacks kept: on OpenSSL 3.0 a plain OSSL_PROVIDER_load
  // of a missing "fips" module stops the default provider from loading, and
  // every handshake would then fail.  The properties switch to FIPS only
  // when the fips provider is really there.
  if (OSSL_PROVIDER_try_load(nullptr, "fips", 1) != nullptr) {
    OSSL_PROVIDER_try_load(nullptr, "base", 1);
    EVP_default_properties_enable_fips(nullptr, 1);
  }
  ERR_clear_error();  // a failed load only leaves errors behind
}

int fips_mode() { return EVP_default_properties_is_fips_enabled(nullptr) ? 1 : 0; }

TlsContext::TlsContext(const std::string& cert, const std::string& cacert) {
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = ctx_.get();
  if (ctx == nullptr) throw std::runtime_error("TLS context: " + take_errors());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // The CA bundle first, so a broken bundle is reported even when the
  // certificate file is broken too.
  if (SSL_CTX_load_verify_locations(ctx, cacert.c_str(), nullptr) != 1)
    fail_file("CA bundle", cacert, "cannot load CA certificates");
  // Naming the accepted CAs lets a client holding several certificates pick one.
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(cacert.c_str());
  if (names == nullptr) fail_file("CA bundle", cacert, "cannot read CA names");
  SSL_CTX_set_client_CA_list(ctx, names);  // the context owns the list from here
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1)
    fail_file("certificate file", cert, "cannot load certificate chain");
  if (SSL_CTX_use_PrivateKey_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1)
    fail_file("certificate file", cert, "cannot load private key");
  if (SSL_CTX_check_private_key(ctx) != 1)
    fail_file("certificate file", cert, "private key does not match the certificate");
  // The chain sent with our certificate, built once here instead of in every
  // handshake (a verification of our own certificate each time), from the
  // chain in `cert` and the CA bundle.  The self-signed root stays out: the
  // peer verifies against its own copy.  Where no issuer is found the partial
  // chain stands, down to the certificate alone, as it would have each time.
  if (SSL_CTX_build_cert_chain(ctx, SSL_BUILD_CHAIN_FLAG_UNTRUSTED | SSL_BUILD_CHAIN_FLAG_NO_ROOT |
                                        SSL_BUILD_CHAIN_FLAG_IGNORE_ERROR |
                                        SSL_BUILD_CHAIN_FLAG_CLEAR_ERROR) == 0)
    ERR_clear_error();  // the chain from `cert` goes out as it stands
  SSL_CTX_set_mode(ctx, SSL_MODE_NO_AUTO_CHAIN);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 ||
      SSL_CTX_set_session_id_context(ctx, kSessionIdContext, sizeof kSessionIdContext - 1) != 1)
    throw std::runtime_error("TLS context settings: " + take_errors());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
  SSL_CTX_sess_set_cache_size(ctx, kSessionCacheSize);
  // Tickets that only name a session in the cache (stateful ones): an
  // encrypted, self-contained ticket costs OpenSSL 3.0 about a third of
  // a whole handshake in CPU time.  TLS 1.2 then resumes by session id.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  if (SSL_CTX_set_num_tickets(ctx, kTicketsPerHandshake) != 1)
    throw std::runtime_error("TLS context settings: " + take_errors());
  // A peer that closes without a closure alert is an end, not an error.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
  // Whole flights in one read instead of a header and a body per record;
  // what this pulls in beyond a record waits in the TLS layer (see wait_or_fail).
  SSL_CTX_set_read_ahead(ctx, 1);
}

namespace {

// What an OpenSSL print function wrote into a memory BIO.
template <typename Print>
std::string printed(Print print) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || print(bio.get()) <= 0) return "?";
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : "?";
}

}  // namespace

std::string TlsContext::subject() const {
  X509* cert = SSL_CTX_get0_certificate(ctx_.get());
  if (cert == nullptr) return "?";
  return printed([cert](BIO* bio) {
    return X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  });
}

std::string TlsContext::not_after() const {
  X509* cert = SSL_CTX_get0_certificate(ctx_.get());
  if (cert == nullptr) return "?";
  return printed([cert](BIO* bio) { return ASN1_TIME_print(bio, X509_get0_notAfter(cert)); });
}

std::unique_ptr<Connection> make_tls_connection(UniqueFd fd, PeerAddress peer, TlsContext& tls,
                                                double timeout) {
  ERR_clear_error();
  SslPtr ssl(SSL_new(tls.native()));
  if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1)
    throw RequestError("TLS connection set-up failed: " + take_errors());
  SSL_set_accept_state(ssl.get());
  return std::make_unique<TlsConnection>(std::move(fd), std::move(peer), std::move(ssl), timeout);
}

}  // namespace http
