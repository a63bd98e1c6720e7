// What clients nobody on this project wrote see at the end of a connection:
// a TLS closure alert after the reply, no reply destroyed by a reset when the
// peer sent bytes no route read, and an unauthenticated handshake that cannot
// hold the service by dripping.  Against the real binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/tls_client.h"
#include "support/client_hello.h"
#include "support/loopback_client.h"

namespace {

e2e::ShellResult shell(const std::string& command) { return e2e::run_shell(command, 60); }

constexpr int kClientWaitSeconds = 10;  // bounds every blocking client call

// Certificates for the whole run.
const e2e::TempDir& certs() {
  static const e2e::TempDir dir = [] {
    e2e::TempDir d;
    const std::string script = std::string(TOLVEK_SOURCE_DIR) + "/scripts/make-certs.sh";
    if (shell(script + " " + d.path() + " >/dev/null").status != 0)
      throw std::runtime_error("make-certs.sh failed");
    return d;
  }();
  return dir;
}

using e2e::Reply;

e2e::ClientCerts demo_client() {
  return {certs().file("client.pem"), certs().file("client.key"), certs().file("cacert.pem")};
}

Reply request(int port, bool tls, const std::string& raw) {
  return tls ? e2e::tls_request(port, demo_client(), raw) : e2e::plain_request(port, raw);
}

std::string put(const std::string& path, const std::string& body, std::size_t length) {
  return "PUT " + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
         body;
}

// The service on a free port, over TLS with the demo certificates or plain.
class ServiceTest : public ::testing::Test {
 protected:
  void start(bool tls) {
    tls_ = tls;
    dir.write("cert.pem", certs().read("cert.pem"));
    dir.write("cacert.pem", certs().read("cacert.pem"));
    port = e2e::free_port();
    std::vector<std::string> args{"-p", std::to_string(port), "-cfg", dir.file("none.cfg")};
    if (!tls) args.push_back("-n");
    proc = std::make_unique<e2e::Process>(args, dir.path());
    ASSERT_TRUE(proc->wait_listening(port)) << proc->out() << proc->err();
  }
  Reply send(const std::string& raw) { return request(port, tls_, raw); }

  e2e::TempDir dir;
  int port = 0;
  std::unique_ptr<e2e::Process> proc;

 private:
  bool tls_ = true;
};

class Served : public ServiceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { start(GetParam()); }
};

std::string param_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Tls" : "Plain";
}

// Bytes that no route reads are read and dropped before the close, so the
// kernel has nothing unread to answer with a reset that could overtake the
// reply.  Before, a 256 KiB body sent to a database path over TLS lost its
// reply in about a third of the tries.
TEST_P(Served, UnreadBytesNeverDestroyTheReply) {
  const std::string big(256 * 1024, 'x');
  constexpr int kTries = 200;
  int whole = 0;
  for (int i = 0; i < kTries; ++i) {
    const std::string db = "/db" + std::to_string(i) + "/";
    const Reply r = send(put(db, big, big.size()));
    const std::string want = "{\"db_name\":\"db" + std::to_string(i) + "\"}\n";
    whole += r.sent && r.clean_end && r.bytes.rfind("HTTP/1.0 201 Created\r\n", 0) == 0 &&
             r.bytes.size() > want.size() && r.bytes.ends_with(want);
  }
  EXPECT_EQ(whole, kTries) << "database creations with a body that no route reads";

  whole = 0;
  const std::string doc = "{\"epoch\":7}";
  for (int i = 0; i < kTries; ++i) {
    // The body goes on past its Content-Length.
    const Reply r = send(put("/witness/c1:m" + std::to_string(i), doc + big, doc.size()));
    whole += r.sent && r.clean_end &&
             r.bytes.ends_with("{\"ok\":true,\"db_name\":\"c1\",\"rev\":\"1\"}\n");
  }
  EXPECT_EQ(whole, kTries) << "witness writes whose body is longer than its Content-Length";
  EXPECT_EQ(proc->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, Served, ::testing::Values(true, false), param_name);

// --- TLS only ---------------------------------------------------------------

class TlsServed : public ServiceTest {
 protected:
  void SetUp() override { start(true); }

  bool served_now() {
    const Reply r = request(port, true, "GET / HTTP/1.0\r\n\r\n");
    return r.bytes.find("\"couchdb\":\"Welcome\"") != std::string::npos;
  }
};

// The closure alert ends every reply: strict clients see a whole answer.
TEST_F(TlsServed, OpenSslAndPythonClientsSeeACleanEnd) {
  const std::string client = " -cert " + certs().file("client.pem") + " -key " +
                             certs().file("client.key") + " -CAfile " + certs().file("cacert.pem");
  const std::string requests[] = {
      "GET / HTTP/1.0\r\n\r\n",
      put("/witness/c1:m1", "{\"epoch\":7}", 11),
      "GET /witness/audit?key=%5B%22c1%22%5D&include HTTP/1.0\r\n\r\n",
  };
  for (const std::string& req : requests) {
    SCOPED_TRACE(req);
    dir.write("request", req);
    const e2e::ShellResult s =
        shell("openssl s_client -quiet -connect [::1]:" + std::to_string(port) + client + " < " +
              dir.file("request"));
    EXPECT_EQ(s.status, 0) << s.output;
    EXPECT_EQ(s.output.find("unexpected eof"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("HTTP/1.0 20"), std::string::npos) << s.output;
  }
  if (!e2e::on_path("python3")) GTEST_SKIP() << "python3 is not installed";
  dir.write("client.py", R"(import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.load_verify_locations(sys.argv[2])
ctx.load_cert_chain(sys.argv[3], sys.argv[4])
ctx.check_hostname = False
for req in sys.argv[5:]:
    raw = socket.create_connection(("::1", int(sys.argv[1])), 10)
    with ctx.wrap_socket(raw, suppress_ragged_eofs=False) as s:
        s.sendall(req.encode().decode("unicode_escape").encode("latin-1"))
        got = b""
        while True:
            chunk = s.recv(65536)  # an end without a closure alert raises here
            if not chunk:
                break
            got += chunk
    print(got.split(b"\r\n", 1)[0].decode())
)");
  std::string cmd = "python3 " + dir.file("client.py") + " " + std::to_string(port) + " " +
                    certs().file("cacert.pem") + " " + certs().file("client.pem") + " " +
                    certs().file("client.key");
  for (const char* req : {R"('GET / HTTP/1.0\r\n\r\n')",
                          R"('PUT /witness/c1:m2 HTTP/1.0\r\nContent-Length: 2\r\n\r\n[]')",
                          R"('GET /witness/audit?key=%5B%22c1%22%5D&include HTTP/1.0\r\n\r\n')"}) {
    cmd += " ";
    cmd += req;
  }
  const e2e::ShellResult p = shell(cmd);
  EXPECT_EQ(p.status, 0) << p.output;
  EXPECT_EQ(p.output, "HTTP/1.0 200 OK\nHTTP/1.0 201 Created\nHTTP/1.0 200 OK\n");
}

TEST_F(TlsServed, WgetFetchesTheWelcomeOnce) {
  if (!e2e::on_path("wget")) GTEST_SKIP() << "wget is not installed";
  const e2e::ShellResult r =
      shell("wget -q -O - --tries=1 --ca-certificate " + certs().file("cacert.pem") +
            " --certificate " + certs().file("client.pem") + " --private-key " +
            certs().file("client.key") + " https://[::1]:" + std::to_string(port) + "/");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("\"couchdb\":\"Welcome\""), 1u) << r.output;
}

// A peer without any certificate that drips its hello, one byte each 100 ms,
// meets every wait of the default time-out; before, it held the service for
// about 52 s with a 517-byte hello.  The handshake as a whole now has ten
// time-outs (1.5 s).
TEST_F(TlsServed, DrippedHelloIsCutAtTheDeadlineAndTheNextPeerIsServed) {
  const int fd = support::connect_loopback(port, "::1", kClientWaitSeconds);
  ASSERT_GE(fd, 0);
  const std::string hello = support::client_hello();
  std::atomic<std::size_t> dripped{0};
  std::thread drip([&] {
    for (const char byte : hello) {
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
      ++dripped;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) break;  // the server has closed
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(proc->wait_out("Request timed out: ", 60)) << proc->out();
  const auto held = std::chrono::steady_clock::now() - start;
  drip.join();
  close(fd);
  EXPECT_LT(held, std::chrono::seconds(30));
  EXPECT_LT(dripped.load(), hello.size());
  EXPECT_TRUE(served_now());
  EXPECT_EQ(proc->err(), "");
}

// Forwards one connection between a client and the service, holding each
// chunk from the client for `delay` before passing it on: a client whose
// every step of the handshake comes late, within the time-out.
class DelayLink {
 public:
  DelayLink(int target_port, std::chrono::milliseconds delay) : delay_(delay) {
    listener_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::1", &a.sin6_addr);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("link listener");
    port_ = ntohs(a.sin6_port);
    thread_ = std::thread([this, target_port] { run(target_port); });
  }
  ~DelayLink() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  void run(int target_port) {
    pollfd l{listener_, POLLIN, 0};
    if (poll(&l, 1, kClientWaitSeconds * 1000) <= 0) return;
    const int client = accept(listener_, nullptr, nullptr);
    const int server = support::connect_loopback(target_port, "::1", kClientWaitSeconds);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kClientWaitSeconds);
    bool open[2] = {true, true};
    while (!stop_ && (open[0] || open[1]) && std::chrono::steady_clock::now() < until) {
      pollfd p[2] = {{client, static_cast<short>(open[0] ? POLLIN : 0), 0},
                     {server, static_cast<short>(open[1] ? POLLIN : 0), 0}};
      if (poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
        const int to = i == 0 ? server : client;
        if (n <= 0) {
          open[i] = false;
          shutdown(to, SHUT_WR);
          continue;
        }
        if (i == 0) std::this_thread::sleep_for(delay_);
        ::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
    }
    close(client);
    close(server);
  }

  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(TlsServed, SlowButLiveLinkIsUnaffected) {
  DelayLink link(port, std::chrono::milliseconds(100));
  const Reply r = request(link.port(), true, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(r.bytes.find("\"couchdb\":\"Welcome\""), std::string::npos) << r.bytes;
  EXPECT_TRUE(r.clean_end);
  EXPECT_EQ(proc->out().find("Request timed out"), std::string::npos) << proc->out();
}

}  // namespace
