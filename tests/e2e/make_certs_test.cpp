// scripts/make-certs.sh for a real host: the server certificate carries the
// names given with --dns and --ip (and no loopback names), certificates last
// --days days, and clients that check the host name accept the witness.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.h"

namespace {

const std::string kMakeCerts = std::string(TOLVEK_SOURCE_DIR) + "/scripts/make-certs.sh";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True when the certificate is still valid `days` days from now.
bool valid_in(const std::string& cert, int days, const std::string& cwd) {
  return e2e::run_tool(
             {"openssl", "x509", "-in", cert, "-noout", "-checkend", std::to_string(days * 86400)},
             cwd)
             .status == 0;
}

TEST(MakeCerts, ServerCertificateForGivenNamesAndDays) {
  e2e::TempDir work;
  const std::string dir = work.file("ca");
  auto made = e2e::run_tool(
      {kMakeCerts, "--dns", "witness.test", "--ip", "127.0.0.1", "--days", "40", dir}, work.path());
  ASSERT_EQ(made.status, 0) << made.err;

  auto san = e2e::run_tool(
      {"openssl", "x509", "-in", dir + "/cert.pem", "-noout", "-ext", "subjectAltName"},
      work.path());
  EXPECT_NE(san.out.find("DNS:witness.test, IP Address:127.0.0.1\n"), std::string::npos) << san.out;
  EXPECT_EQ(san.out.find("localhost"), std::string::npos) << san.out;
  for (std::string cert : {"/cert.pem", "/client.pem"}) {
    EXPECT_TRUE(valid_in(dir + cert, 39, work.path())) << cert;
    EXPECT_FALSE(valid_in(dir + cert, 41, work.path())) << cert;
  }
  EXPECT_TRUE(valid_in(dir + "/cacert.pem", 3649, work.path()));

  // A client that checks the host name reaches the witness under the given
  // names, and no longer under ::1.
  int port = e2e::free_port();
  const std::string p = std::to_string(port);
  e2e::Process server({"-p", p, "-cfg", work.file("none.cfg"), "--sockettimeout", "2"}, dir);
  ASSERT_TRUE(server.wait_listening(port)) << server.out() << server.err();
  struct Case {
    std::vector<std::string> where;
    int curl_status;
  } cases[] = {
      {{"--resolve", "witness.test:" + p + ":127.0.0.1", "https://witness.test:" + p + "/"}, 0},
      {{"https://127.0.0.1:" + p + "/"}, 0},
      {{"https://[::1]:" + p + "/"}, 60},  // the name does not match the certificate
  };
  for (const auto& c : cases) {
    std::vector<std::string> curl = {"curl",       "-sS",   "--max-time", "10",       "--cert",
                                     "client.pem", "--key", "client.key", "--cacert", "cacert.pem"};
    curl.insert(curl.end(), c.where.begin(), c.where.end());
    auto r = e2e::run_tool(curl, dir);
    EXPECT_EQ(r.status, c.curl_status) << c.where.back() << "\n" << r.err;
    if (c.curl_status == 0) {
      EXPECT_NE(r.out.find("\"couchdb\":\"Welcome\""), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(server.interrupt(), 0);
}

TEST(MakeCerts, RefusesWhatItCannotDoAsAsked) {
  e2e::TempDir work;
  const std::string dir = work.file("ca");
  ASSERT_EQ(e2e::run_tool({kMakeCerts, dir}, work.path()).status, 0);
  const std::string loopback_cert = slurp(dir + "/cert.pem");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      // Keeping the old certificate would silently drop the names.
      {{"--dns", "witness.test", dir}, 1, "cert.pem exists; move it away"},
      {{"--days", "0", dir}, 2, "--days takes a whole number of days"},
      {{"--ip", "1.2.3", dir}, 2, "'1.2.3' is no IP address"},
      {{"--dns", "two words", dir}, 2, "'two words' is no host name"},
      {{"--ip", "192.0.2.7", dir, "client", "node1"}, 2, "client certificates take none"},
      {{dir, "--days"}, 2, "--days needs a value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kMakeCerts};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = e2e::run_tool(argv, work.path());
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(slurp(dir + "/cert.pem"), loopback_cert);
}

}  // namespace
