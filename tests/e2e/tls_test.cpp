// The service over TLS end to end: curl and OpenSSL clients against the real
// binary, certificates made once per run by scripts/make-certs.sh.  Every bad
// client costs only its own connection; start-up failures of the TLS files.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "e2e/harness.h"
#include "support/client_hello.h"
#include "support/loopback_client.h"

namespace {

e2e::ShellResult shell(const std::string& command) { return e2e::run_shell(command, 20); }

namespace fs = std::filesystem;
using e2e::strip_stamps;

constexpr int kClientWaitSeconds = 5;  // bounds every client wait
const std::regex kWelcome(R"(\{"couchdb":"Welcome","version":"[^"]*"\}\n?)");

// The start banner and the FIPS report, which come first with TLS on.
std::regex start_lines(int port) {
  return std::regex("^Selvane START - :::" + std::to_string(port) +
                    R"(  Version:[^\n]*\nFIPS_mode\(\): 0\n)");
}

// Certificates for the whole run: a CA, cert.pem with its key, clients of
// that CA and of another one, and a cert.pem without its key.
class Certs {
 public:
  Certs() {
    const std::string script = std::string(TOLVEK_SOURCE_DIR) + "/scripts/make-certs.sh";
    const e2e::ShellResult r = shell(script + " " + dir_.path());
    if (r.status != 0) throw std::runtime_error("make-certs.sh failed: " + r.output);
    const std::string both = dir_.read("cert.pem");
    dir_.write("cert_only.pem", both.substr(0, both.find("-----BEGIN PRIVATE KEY")));
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string read(const std::string& name) const { return dir_.read(name); }

 private:
  e2e::TempDir dir_;
};

const Certs& certs() {
  static const Certs c;
  return c;
}

// curl options of a client holding `cert`/`key` (none when empty).
std::string curl(int port, const std::string& cert, const std::string& extra = "") {
  std::string cmd = "curl -sS --max-time 10 --cacert " + certs().file("cacert.pem");
  if (!cert.empty())
    cmd += " --cert " + certs().file(cert + ".pem") + " --key " + certs().file(cert + ".key");
  return cmd + " " + extra + " https://[::1]:" + std::to_string(port) + "/";
}

// Connects and sends a ClientHello; returns the socket.
int send_client_hello(int port) {
  const int fd = support::connect_loopback(port, "::1", kClientWaitSeconds);
  const std::string hello = support::client_hello();
  if (fd >= 0 && write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes; returns the bytes (bounded by the time-out).
std::string drain(int fd) {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// A TLS server in a fresh working directory holding cert.pem and cacert.pem.
class TlsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("cert.pem", certs().read("cert.pem"));
    dir.write("cacert.pem", certs().read("cacert.pem"));
    port = e2e::free_port();
    proc = std::make_unique<e2e::Process>(
        std::vector<std::string>{"-p", std::to_string(port), "-cfg", dir.file("none.cfg")},
        dir.path());
    ASSERT_TRUE(proc->wait_listening(port)) << proc->out() << proc->err();
  }

  void expect_good_client_served() {
    const e2e::ShellResult r = shell(curl(port, "client"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::regex_match(r.output, kWelcome)) << r.output;
  }

  e2e::TempDir dir;
  int port = 0;
  std::unique_ptr<e2e::Process> proc;
};

TEST_F(TlsServer, GoodClientGetsTheWelcomeAndALogLine) {
  const std::string out = proc->out();
  EXPECT_TRUE(std::regex_search(strip_stamps(out.substr(out.find('\n') + 1)), start_lines(port)))
      << out;
  expect_good_client_served();
  ASSERT_TRUE(proc->wait_out("\"GET / HTTP/1.1\" 200 -"));
  EXPECT_NE(strip_stamps(proc->out()).find("::1 : "), std::string::npos);
  EXPECT_EQ(proc->err(), "");
}

// Each bad client gets no reply, leaves an error report naming its fault,
// and the next good client is served as usual.
TEST_F(TlsServer, BadClientsCostOnlyTheirConnection) {
  struct Case {
    const char* what;
    std::function<std::string()> client;  // returns what the client received
    const char* reported;
  } cases[] = {
      {"no client certificate", [&] { return shell(curl(port, "")).output; },
       "peer did not return a certificate"},
      {"certificate of another CA", [&] { return shell(curl(port, "other-ca/client")).output; },
       "certificate verify failed"},
      {"client limited to TLS 1.1",
       [&] { return shell(curl(port, "client", "--tls-max 1.1")).output; }, "unsupported protocol"},
      {"plain HTTP to the TLS port", [&] { return e2e::exchange(port, "GET / HTTP/1.0\r\n\r\n"); },
       "http request"},
  };
  int reports = 0;
  for (const Case& c : cases) {
    const std::string got = c.client();
    EXPECT_FALSE(std::regex_search(got, std::regex("Welcome|HTTP/1.0"))) << c.what << ": " << got;
    EXPECT_TRUE(proc->wait_err(c.reported)) << c.what << "\n" << proc->err();
    ++reports;
    expect_good_client_served();
  }
  const std::string err = strip_stamps(proc->err());
  const std::string rule = "STDERR: " + std::string(40, '-') + "\n";
  std::size_t rules = 0;
  for (std::size_t at = err.find(rule); at != std::string::npos; at = err.find(rule, at + 1))
    ++rules;
  EXPECT_EQ(rules, 2u * reports) << err;
  EXPECT_EQ(err.find("Request timed out"), std::string::npos);
}

TEST_F(TlsServer, ClientStallingMidHandshakeTimesOut) {
  const int fd = send_client_hello(port);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(proc->wait_out("Request timed out: ")) << proc->out();
  drain(fd);  // the server has closed: the read ends
  close(fd);
  expect_good_client_served();
  EXPECT_EQ(proc->err(), "") << "a time-out is a log line, not an error report";
}

TEST_F(TlsServer, ClientClosingBeforeOrDuringHandshakeLeavesNoTrace) {
  const int idle = support::connect_loopback(port, "::1", kClientWaitSeconds);
  ASSERT_GE(idle, 0);
  close(idle);
  const int hello = send_client_hello(port);
  ASSERT_GE(hello, 0);
  close(hello);
  expect_good_client_served();
  ASSERT_TRUE(proc->wait_out("\"GET / HTTP/1.1\" 200 -"));
  const std::string out = strip_stamps(proc->out());
  const std::string after_fips = out.substr(out.find("FIPS_mode(): 0\n") + 15);
  EXPECT_TRUE(std::regex_match(after_fips, std::regex("::1 : \\d+ - \"GET / HTTP/1.1\" 200 -\n")))
      << out;
  EXPECT_EQ(proc->err(), "");
}

// --- start-up failures ------------------------------------------------------

TEST(TlsStartup, FileFailuresComeAfterBannerAndFipsLine) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // name in dir <- certs file
    std::vector<std::string> args;
    int status;           // -1: any non-zero status
    const char* err_is;   // the whole standard error, stamps removed; or
    const char* err_has;  // a part of it
  } cases[] = {
      {"no cert.pem",
       {{"cacert.pem", "cacert.pem"}},
       {},
       1,
       "STDERR: ERROR:  No cert.pem file found.  See command help.  Expected file location:  "
       "cert.pem\n",
       ""},
      {"no cacert.pem",
       {{"cert.pem", "cert.pem"}},
       {},
       1,
       "STDERR: ERROR:  No cacert.pem file found.  See command help.  Expected file location:  "
       "cacert.pem\n",
       ""},
      {"configured paths are shown as given",
       {{"cert.pem", "cert.pem"}},
       {"-c", "./sub/../cert.pem", "-ca", "nothere/ca.pem"},
       1,
       "STDERR: ERROR:  No cacert.pem file found.  See command help.  Expected file location:  "
       "nothere/ca.pem\n",
       ""},
      {"cert.pem without its key",
       {{"cert.pem", "cert_only.pem"}, {"cacert.pem", "cacert.pem"}},
       {},
       -1,
       nullptr,
       "cert.pem"},
      {"CA bundle that holds no certificate",
       {{"cert.pem", "cert.pem"}, {"cacert.pem", "client.key"}},
       {},
       -1,
       nullptr,
       "cacert.pem"},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    fs::create_directory(dir.file("sub"));
    for (const auto& [name, from] : c.files) dir.write(name, certs().read(from));
    const int port = e2e::free_port();
    std::vector<std::string> args = {"-p", std::to_string(port), "-cfg", dir.file("none.cfg")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::ExitResult r = e2e::run(args, dir.path());
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << c.what;
    } else {
      EXPECT_NE(r.status, 0) << c.what;
    }
    const std::string out = strip_stamps(r.out.substr(r.out.find('\n') + 1));
    EXPECT_TRUE(std::regex_match(out, start_lines(port))) << c.what << "\n" << out;
    EXPECT_TRUE(e2e::all_lines_stamped(r.err)) << c.what << "\n" << r.err;
    const std::string err = strip_stamps(r.err);
    if (c.err_is != nullptr) {
      EXPECT_EQ(err, c.err_is) << c.what;
    } else {
      EXPECT_NE(err.find(c.err_has), std::string::npos) << c.what << "\n" << err;
    }
  }
}

}  // namespace
