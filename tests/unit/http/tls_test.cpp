// TLS context loading, the FIPS request, and server-side handshakes against
// OpenSSL clients over socket pairs, with certificates made by
// scripts/make-certs.sh once per run.
#include "http/tls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/errors.h"
#include "http/handler.h"
#include "support/client_hello.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTimeout = 1.0;       // generous: handshakes here take milliseconds
constexpr int kClientWaitSeconds = 5;  // bounds every blocking client call

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Certificates for the whole run, plus broken variants of them.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    http::ignore_sigpipe();  // the server's side writes to clients that may have left
    char tmpl[] = "/tmp/tolvek-tls-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const fs::path script =
        fs::path(TOLVEK_TEST_DATA).parent_path().parent_path() / "scripts" / "make-certs.sh";
    const std::string cmd = script.string() + " " + dir_.string() + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    // cert.pem is the certificate followed by the key.
    const std::string both = read_file(dir_ / "cert.pem");
    const std::string cert_only = both.substr(0, both.find("-----BEGIN PRIVATE KEY"));
    write_file(dir_ / "cert_only.pem", cert_only);
    write_file(dir_ / "wrong_key.pem", cert_only + read_file(dir_ / "client.key"));
    write_file(dir_ / "garbage.pem", "this is no certificate\n");
    write_file(dir_ / "empty.pem", "");

    // An intermediate CA under the test CA, and a server certificate it issued.
    write_file(dir_ / "intermediate.sh", R"(set -e
key() { openssl genpkey -quiet -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
issue() {  # <name> <CN> <issuer cert> <issuer key> <serial> <extensions>
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/O=tolvek test/CN=$2" -out "$1.csr"
  printf "$6" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3" -CAkey "$4" -set_serial "$5" -days 30 -sha256 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
issue inter intermediate cacert.pem ca.key 0x1001 \
  'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n'
issue leaf leaf inter.pem inter.key 0x1002 \
  'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\nauthorityKeyIdentifier=keyid\n'
)");
    const std::string make = "cd " + dir_.string() + " && bash intermediate.sh";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string leaf = read_file(dir_ / "leaf.pem"), inter = read_file(dir_ / "inter.pem");
    const std::string leaf_key = read_file(dir_ / "leaf.key"),
                      root = read_file(dir_ / "cacert.pem");
    write_file(dir_ / "leaf_alone.pem", leaf + leaf_key);
    write_file(dir_ / "leaf_inter.pem", leaf + inter + leaf_key);
    write_file(dir_ / "leaf_inter_root.pem", leaf + inter + root + leaf_key);
    write_file(dir_ / "root_and_inter.pem", root + inter);
    http::request_fips_mode();  // as the service does before everything else
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string path(const char* name) { return (dir_ / name).string(); }

  static fs::path dir_;
};

fs::path TlsTest::dir_;

// --- context loading -------------------------------------------------------

TEST_F(TlsTest, LoadsGoodFiles) {
  EXPECT_NO_THROW(http::TlsContext(path("cert.pem"), path("cacert.pem")));
}

TEST_F(TlsTest, LoadFailuresNameTheFileAndTheFault) {
  struct Case {
    const char* what;
    const char* cert;
    const char* cacert;
    const char* file_named;
    const char* fault;
  } cases[] = {
      {"certificate without its key", "cert_only.pem", "cacert.pem", "cert_only.pem",
       "private key"},
      {"key of another certificate", "wrong_key.pem", "cacert.pem", "wrong_key.pem", "mismatch"},
      {"CA bundle that is no PEM", "cert.pem", "garbage.pem", "garbage.pem", "CA"},
      {"empty CA bundle", "cert.pem", "empty.pem", "empty.pem", "CA"},
      {"CA bundle checked before the certificate", "garbage.pem", "garbage.pem", "CA bundle", "CA"},
      {"missing certificate file", "nothing.pem", "cacert.pem", "nothing.pem", "certificate"},
      {"certificate file that is no PEM", "garbage.pem", "cacert.pem", "garbage.pem",
       "certificate chain"},
  };
  for (const Case& c : cases) {
    try {
      http::TlsContext ctx(path(c.cert), path(c.cacert));
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const std::runtime_error& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.file_named), std::string::npos) << c.what << ": " << msg;
      EXPECT_NE(msg.find(c.fault), std::string::npos) << c.what << ": " << msg;
    }
  }
  EXPECT_EQ(ERR_peek_error(), 0u) << "errors left behind in OpenSSL's queue";
}

TEST_F(TlsTest, FipsRequestChangesNothingWithoutTheProvider) {
  http::request_fips_mode();
  EXPECT_EQ(ERR_peek_error(), 0u);
  const bool provider = OSSL_PROVIDER_available(nullptr, "fips") == 1;
  EXPECT_EQ(http::fips_mode(), provider ? 1 : 0);
}

// --- handshakes ------------------------------------------------------------

// An OpenSSL client on one end of a socket pair, run on its own thread.
struct Client {
  std::string cert, key;  // empty: no client certificate
  std::string cacert;
  int max_version = 0;  // 0: the highest
  int min_version = 0;
  bool no_tickets = false;  // resume by the server's session cache only
};

SSL_CTX* client_ctx(const Client& c) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!c.cert.empty()) {
    SSL_CTX_use_certificate_file(ctx, c.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, c.key.c_str(), SSL_FILETYPE_PEM);
  }
  SSL_CTX_load_verify_locations(ctx, c.cacert.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The server ends with no closure alert; without this option OpenSSL takes
  // that as a fault and will not resume the session.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (c.no_tickets) SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  if (c.min_version != 0) SSL_CTX_set_min_proto_version(ctx, c.min_version);
  if (c.max_version != 0) SSL_CTX_set_max_proto_version(ctx, c.max_version);
  if (c.max_version != 0 && c.max_version < TLS1_2_VERSION) {
    // Else OpenSSL 3 will not even offer the old version.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  }
  return ctx;
}

struct Pair {
  int server = -1, client = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    server = fds[0];
    client = fds[1];
    fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
    timeval tv{kClientWaitSeconds, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  ~Pair() { close_client(); }
  // Closing with unread bytes makes the server's next read fail with a reset.
  void close_client() {
    if (client >= 0) close(client);
    client = -1;
  }
};

// Runs `client` on its own thread and `serve` on a server connection over
// `pair`; the server's connection is closed before the client is joined.
void with_client(Pair& pair, http::TlsContext& tls, double timeout, std::function<void(int)> client,
                 std::function<void(http::Connection&)> serve) {
  std::thread t(client, pair.client);
  {
    auto conn = http::make_tls_connection(http::UniqueFd(pair.server), {"::1", 4711}, tls, timeout);
    try {
      serve(*conn);
    } catch (...) {
      conn->close();
      t.join();
      throw;
    }
  }  // closed here, which also ends a client that waits for more
  t.join();
}

// A complete client: handshake, one message, reads the answer to the end.
// Returns what it read; `session` in and out allows a resumption.
std::string talk(int fd, const Client& c, SSL_SESSION** session = nullptr, bool* reused = nullptr) {
  SSL_CTX* ctx = client_ctx(c);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (session != nullptr && *session != nullptr) SSL_set_session(ssl, *session);
  std::string got;
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, "ping", 4) == 4) {
    char buf[256];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) got.append(buf, n);
  }
  if (reused != nullptr) *reused = SSL_session_reused(ssl) == 1;
  if (session != nullptr) {
    if (*session != nullptr) SSL_SESSION_free(*session);
    *session = SSL_get1_session(ssl);
  }
  SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);  // keeps the session usable
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return got;
}

// Sends a ClientHello made in memory (so no answer is read and acted on
// behind the test's back), then does what `then` says with the socket.
void hello_then(int fd, const std::function<void(int)>& then) {
  const std::string hello = support::client_hello();
  EXPECT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  then(fd);
}

TEST_F(TlsTest, GoodClientExchangesData) {
  http::TlsContext tls(path("cert.pem"), path("cacert.pem"));
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    Client c{path("client.pem"), path("client.key"), path("cacert.pem"), version, version};
    Pair pair;
    std::string client_got;
    with_client(
        pair, tls, kTimeout, [&](int fd) { client_got = talk(fd, c); },
        [&](http::Connection& conn) {
          char buf[64];
          const std::size_t n = conn.read_some(buf, sizeof buf);
          EXPECT_EQ(std::string(buf, n), "ping") << version;
          conn.write_all("pong");
        });
    EXPECT_EQ(client_got, "pong") << version;
  }
}

// The chain the server sends is built once from its certificate file and the
// CA bundle, with the self-signed root left out: a client holding only the
// root still verifies it wherever the intermediate is kept.
TEST_F(TlsTest, ServerChainHasTheIntermediatesButNotTheRoot) {
  struct Case {
    const char* cert;
    const char* cacert;
    std::vector<std::string> chain;  // common names, as the client receives them
    bool verifies;                   // with only the root in the client's store
  } cases[] = {
      {"cert.pem", "cacert.pem", {"localhost"}, true},
      {"leaf_inter.pem", "cacert.pem", {"leaf", "intermediate"}, true},
      {"leaf_inter_root.pem", "cacert.pem", {"leaf", "intermediate"}, true},
      {"leaf_alone.pem", "root_and_inter.pem", {"leaf", "intermediate"}, true},
      {"leaf_alone.pem", "cacert.pem", {"leaf"}, false},  // no issuer found: alone
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.cert) + " with " + k.cacert);
    http::TlsContext tls(path(k.cert), path(k.cacert));
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
      Client c{path("client.pem"), path("client.key"), path("cacert.pem"), version, version};
      Pair pair;
      std::vector<std::string> chain;
      long verify = -1;
      with_client(
          pair, tls, kTimeout,
          [&](int fd) {
            SSL_CTX* ctx = client_ctx(c);
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // the result is read below
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1) {
              STACK_OF(X509)* got = SSL_get_peer_cert_chain(ssl);
              for (int i = 0; i < sk_X509_num(got); ++i) {
                char cn[64] = "";
                X509_NAME_get_text_by_NID(X509_get_subject_name(sk_X509_value(got, i)),
                                          NID_commonName, cn, sizeof cn);
                chain.push_back(cn);
              }
              verify = SSL_get_verify_result(ssl);
              SSL_write(ssl, "ping", 4);
            }
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            ERR_clear_error();
          },
          [](http::Connection& conn) {
            char buf[64];
            EXPECT_EQ(conn.read_some(buf, sizeof buf), 4u);
          });
      EXPECT_EQ(chain, k.chain) << version;
      EXPECT_EQ(verify == X509_V_OK, k.verifies) << version << ": " << verify;
    }
  }
}

// The client's last flight and its request in one write: reading ahead, the
// server takes both in at once and must serve the request from what it holds
// instead of waiting on the socket for bytes that have come already.
TEST_F(TlsTest, RequestArrivingWithTheLastFlightIsServed) {
  http::TlsContext tls(path("cert.pem"), path("cacert.pem"));
  Client c{path("client.pem"), path("client.key"), path("cacert.pem"), TLS1_3_VERSION,
           TLS1_3_VERSION};
  Pair pair;
  std::string client_got;
  with_client(
      pair, tls, kTimeout,
      [&](int fd) {
        // The client's TLS layer works on memory, so the test decides what
        // goes out in which write.
        SSL_CTX* ctx = client_ctx(c);
        SSL* ssl = SSL_new(ctx);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(in, -1);  // empty means "wait", not the end
        SSL_set_bio(ssl, in, out);
        char buf[4096];
        auto send_out = [&] {
          char* data = nullptr;
          const long n = BIO_get_mem_data(out, &data);
          if (n > 0) {
            EXPECT_EQ(write(fd, data, n), n);
          }
          BIO_reset(out);
        };
        auto take_in = [&] {
          const ssize_t n = read(fd, buf, sizeof buf);  // bounded by SO_RCVTIMEO
          if (n > 0) BIO_write(in, buf, static_cast<int>(n));
          return n > 0;
        };
        int rc;
        while ((rc = SSL_connect(ssl)) != 1 && SSL_get_error(ssl, rc) == SSL_ERROR_WANT_READ) {
          send_out();
          if (!take_in()) break;
        }
        if (rc == 1 && SSL_write(ssl, "ping", 4) == 4) {
          send_out();  // certificate, its verification, finished, and the request
          for (;;) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
              client_got.append(buf, n);
            } else if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ || !take_in()) {
              break;
            }
          }
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ERR_clear_error();
      },
      [](http::Connection& conn) {
        char buf[64];
        const std::size_t n = conn.read_some(buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), "ping");
        conn.write_all("pong");
        conn.finish(http::Unread::kNone);
      });
  EXPECT_EQ(client_got, "pong");
}

// A reconnecting client resumes its session instead of paying a full
// handshake, whether or not it asks for tickets.
TEST_F(TlsTest, ReconnectingClientResumesItsSession) {
  http::TlsContext tls(path("cert.pem"), path("cacert.pem"));
  struct Case {
    const char* what;
    int version;
    bool no_tickets;
  } cases[] = {
      {"TLS 1.3", TLS1_3_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, false},
      {"TLS 1.2, client without tickets", TLS1_2_VERSION, true},
  };
  for (const Case& k : cases) {
    Client c{path("client.pem"), path("client.key"), path("cacert.pem"),
             k.version,          k.version,          k.no_tickets};
    SSL_SESSION* session = nullptr;
    bool reused[2] = {false, false};
    for (bool& r : reused) {
      Pair pair;
      with_client(
          pair, tls, kTimeout, [&](int fd) { talk(fd, c, &session, &r); },
          [](http::Connection& conn) {
            char buf[64];
            ASSERT_EQ(conn.read_some(buf, sizeof buf), 4u);
            conn.write_all("pong");
          });
    }
    SSL_SESSION_free(session);
    EXPECT_FALSE(reused[0]) << k.what;
    EXPECT_TRUE(reused[1]) << k.what;
  }
}

TEST_F(TlsTest, RefusedHandshakesThrowRequestError) {
  http::TlsContext tls(path("cert.pem"), path("cacert.pem"));
  const std::string ca = path("cacert.pem");
  struct Case {
    const char* what;
    std::function<void(int)> client;
    const char* fault;  // in the error text
  } cases[] = {
      {"no client certificate",
       [&](int fd) {
         talk(fd, Client{"", "", ca});
       },
       "peer did not return a certificate"},
      {"client certificate of another CA",
       [&](int fd) {
         talk(fd, Client{path("other-ca/client.pem"), path("other-ca/client.key"), ca});
       },
       "certificate verify failed"},
      {"client limited to TLS 1.1",
       [&](int fd) {
         talk(fd, Client{path("client.pem"), path("client.key"), ca, TLS1_1_VERSION});
       },
       "unsupported protocol"},
      {"plain HTTP",
       [](int fd) {
         const char req[] = "GET / HTTP/1.0\r\n\r\n";
         EXPECT_EQ(write(fd, req, sizeof req - 1), ssize_t(sizeof req - 1));
         char buf[256];
         while (read(fd, buf, sizeof buf) > 0) {
         }
       },
       "http request"},
  };
  for (const Case& c : cases) {
    Pair pair;
    try {
      with_client(pair, tls, kTimeout, c.client, [](http::Connection& conn) {
        char buf[64];
        conn.read_some(buf, sizeof buf);
      });
      ADD_FAILURE() << c.what << ": no error";
    } catch (const http::RequestError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

TEST_F(TlsTest, ClientStallingMidHandshakeTimesOut) {
  http::TlsContext tls(path("cert.pem"), path("cacert.pem"));
  Pair pair;
  auto stall = [&](int fd) {
    hello_then(fd, [](int s) {
      char buf[4096];
      while (read(s, buf, sizeof buf) > 0) {  // until the server gives up
      }
    });
  };
  EXPECT_THROW(with_client(pair, tls, http::kDefaultTimeout, stall,
                           [](http::Connection& conn) {
                             char buf[64];
                             conn.read_some(buf, sizeof buf);
                           }),
               http::TimeoutError);
}

TEST_F(TlsTest, PeerLeavingBeforeItsRequestEndsSilently) {
  http::TlsContext tls(path("cert.pem"), path("cacert.pem"));
  Client good{path("client.pem"), path("client.key"), path("cacert.pem")};
  struct Case {
    const char* what;
    std::function<void(Pair&)> client;
  } cases[] = {
      {"closes at once", [](Pair& p) { shutdown(p.client, SHUT_RDWR); }},
      {"closes after its hello",
       [](Pair& p) { hello_then(p.client, [](int s) { shutdown(s, SHUT_RDWR); }); }},
      {"resets after the handshake, tickets unread",
       [&](Pair& p) {
         SSL_CTX* ctx = client_ctx(good);
         SSL* ssl = SSL_new(ctx);
         SSL_set_fd(ssl, p.client);
         EXPECT_EQ(SSL_connect(ssl), 1);
         pollfd pfd{p.client, POLLIN, 0};
         EXPECT_EQ(poll(&pfd, 1, kClientWaitSeconds * 1000), 1);  // the tickets are there
         p.close_client();
         SSL_free(ssl);
         SSL_CTX_free(ctx);
       }},
  };
  for (const Case& c : cases) {
    Pair pair;
    with_client(
        pair, tls, kTimeout, [&](int) { c.client(pair); },
        [&](http::Connection& conn) {
          char buf[64];
          EXPECT_EQ(conn.read_some(buf, sizeof buf), 0u) << c.what;
        });
  }
}

// A client that reads the answer to its end and tells how the end came:
// SSL_ERROR_ZERO_RETURN for a closure alert, an error for a bare end of the
// stream (it does not forgive a missing alert, as strict clients don't).
int end_of_answer(int fd, const Client& c, std::string& got) {
  SSL_CTX* ctx = client_ctx(c);
  SSL_CTX_clear_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  int end = -1;
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, "ping", 4) == 4) {
    char buf[256];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) got.append(buf, n);
    end = SSL_get_error(ssl, n);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return end;
}

TEST_F(TlsTest, FinishEndsWithAClosureAlertAndCloseWithout) {
  http::TlsContext tls(path("cert.pem"), path("cacert.pem"));
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const bool finish : {true, false}) {
      SCOPED_TRACE(std::to_string(version) + (finish ? " finish" : " close"));
      Client c{path("client.pem"), path("client.key"), path("cacert.pem"), version, version};
      Pair pair;
      std::string got;
      int end = -1;
      with_client(
          pair, tls, kTimeout, [&](int fd) { end = end_of_answer(fd, c, got); },
          [&](http::Connection& conn) {
            char buf[64];
            ASSERT_EQ(conn.read_some(buf, sizeof buf), 4u);
            conn.write_all("pong");
            if (finish) {
              conn.finish(http::Unread::kNone);
            } else {
              conn.close();  // an interrupt: no further bytes
            }
          });
      EXPECT_EQ(got, "pong");
      EXPECT_EQ(end == SSL_ERROR_ZERO_RETURN, finish) << end;
    }
  }
}

TEST_F(TlsTest, DrippedHelloIsCutAtTheHandshakeDeadline) {
  // One byte each 20 ms would take about ten seconds for the whole hello;
  // with a time-out of 0.1 s each wait is met, but the handshake as a whole
  // has ten time-outs.
  http::TlsContext tls(path("cert.pem"), path("cacert.pem"));
  Pair pair;
  const std::string hello = support::client_hello();
  std::size_t dripped = 0;
  auto drip = [&](int fd) {
    for (const char byte : hello) {
      if (write(fd, &byte, 1) != 1) break;  // the server has closed
      ++dripped;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(with_client(pair, tls, 0.1, drip,
                           [](http::Connection& conn) {
                             char buf[64];
                             conn.read_some(buf, sizeof buf);
                           }),
               http::TimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_LT(dripped, hello.size());
}

}  // namespace
