// SIGHUP while serving reloads the TLS files and keeps the store: rotation to
// a new CA, a broken new certificate file, a storm of SIGHUPs during writes,
// plain mode, and a console run where SIGHUP still ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/tls_client.h"

namespace {

using e2e::ClientCerts;
using e2e::Reply;

// A CA with a server certificate and a client certificate, made by the
// project's script in a directory of its own.
class CertSet {
 public:
  CertSet() {
    const std::string cmd = std::string(TOLVEK_SOURCE_DIR) + "/scripts/make-certs.sh " +
                            dir_.path() + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-certs.sh failed");
  }
  std::string read(const std::string& name) const { return dir_.read(name); }
  ClientCerts client() const {
    return {dir_.file("client.pem"), dir_.file("client.key"), dir_.file("cacert.pem")};
  }

 private:
  e2e::TempDir dir_;
};

std::string put(const std::string& name, const std::string& body) {
  return "PUT /witness/" + name + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

const std::string kAuditC1 = "GET /witness/audit?key=%5B%22c1%22%5D&include HTTP/1.0\r\n\r\n";

bool created(const Reply& r) { return r.bytes.find(" 201 Created\r\n") != std::string::npos; }

class Reload : public ::testing::Test {
 protected:
  void start(const CertSet& set, bool tls = true) {
    install(set);
    port = e2e::free_port();
    std::vector<std::string> args{"-p", std::to_string(port), "-cfg", dir.file("none.cfg")};
    if (!tls) args.push_back("-n");
    proc = std::make_unique<e2e::Process>(args, dir.path());
    ASSERT_TRUE(proc->wait_listening(port)) << proc->out() << proc->err();
    // The port listens before the serve loop runs, and until it runs a
    // SIGHUP keeps its default action: wait for a first answer.
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    const Reply r = tls ? e2e::tls_request(port, set.client(), get) : e2e::plain_request(port, get);
    ASSERT_NE(r.bytes.find("Welcome"), std::string::npos) << proc->out() << proc->err();
  }
  // The files the service reads on the next reload.
  void install(const CertSet& set) {
    dir.write("cert.pem", set.read("cert.pem"));
    dir.write("cacert.pem", set.read("cacert.pem"));
  }

  e2e::TempDir dir;
  int port = 0;
  std::unique_ptr<e2e::Process> proc;
};

TEST_F(Reload, RotationToANewCaKeepsTheStore) {
  const CertSet old_set, new_set;
  start(old_set);
  ASSERT_TRUE(created(e2e::tls_request(port, old_set.client(), put("c1:m1", "{\"epoch\":7}"))));

  install(new_set);
  proc->signal(SIGHUP);
  ASSERT_TRUE(proc->wait_out("TLS reloaded from cert.pem and cacert.pem: subject ")) << proc->out();

  const Reply refused = e2e::tls_request(port, old_set.client(), kAuditC1);
  EXPECT_EQ(refused.bytes, "") << "a client of the old CA must not be served";
  const Reply audit = e2e::tls_request(port, new_set.client(), kAuditC1);
  EXPECT_TRUE(audit.clean_end);
  EXPECT_TRUE(audit.bytes.ends_with(
      "{\"total_rows\":1,\"rows\":[{\"tkid\":\"c1\",\"_rev\":\"1\",\"doc\":{\"epoch\":7}}]}\n"))
      << audit.bytes;
  EXPECT_EQ(proc->interrupt(), 0);
}

TEST_F(Reload, BrokenNewCertificateKeepsTheOldOneServing) {
  const CertSet set;
  start(set);
  dir.write("cert.pem", "not a certificate\n");
  proc->signal(SIGHUP);
  ASSERT_TRUE(proc->wait_err(
      "TLS reload failed, the previous certificates stay in use: certificate file cert.pem: "))
      << proc->err();
  const Reply r = e2e::tls_request(port, set.client(), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(r.bytes.find("\"couchdb\":\"Welcome\""), std::string::npos) << r.bytes;
  // One stamped line for the failure, nothing else on standard error.
  const std::string err = e2e::strip_stamps(proc->err());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_EQ(proc->interrupt(), 0);
}

TEST_F(Reload, StormOfSighupsDuringWritesLosesNoAcknowledgedDocument) {
  const CertSet set;
  start(set);
  std::atomic<bool> writing{true};
  std::set<std::string> acknowledged;
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      const std::string name = "c" + std::to_string(i % 5) + ":m" + std::to_string(i);
      if (created(e2e::tls_request(port, set.client(), put(name, "[" + std::to_string(i) + "]"))))
        acknowledged.insert(name);
    }
    writing = false;
  });
  int signals = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (writing && std::chrono::steady_clock::now() < until) {
    proc->signal(SIGHUP);
    ++signals;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  writer.join();
  EXPECT_GT(signals, 10);
  EXPECT_GT(acknowledged.size(), 250u) << "most writes must succeed while reloading";
  ASSERT_EQ(proc->interrupt(), 0) << proc->err();

  // The final dump holds exactly the acknowledged documents.
  const std::string out = e2e::strip_stamps(proc->out());
  std::set<std::string> dumped;
  for (std::size_t at = out.find("\"c"); at != std::string::npos; at = out.find("\"c", at + 1)) {
    const std::size_t end = out.find('"', at + 1);
    const std::string key = out.substr(at + 1, end - at - 1);
    if (key.find(":m") != std::string::npos) dumped.insert(key);
  }
  EXPECT_EQ(dumped, acknowledged);
  EXPECT_NE(out.find("TLS reloaded from"), std::string::npos);
}

TEST_F(Reload, PlainModeHasNothingToReload) {
  const CertSet set;
  start(set, false);
  proc->signal(SIGHUP);
  ASSERT_TRUE(proc->wait_out("SIGHUP: TLS is off, nothing to reload")) << proc->out();
  EXPECT_TRUE(e2e::plain_request(port, put("c1:m1", "1")).clean_end);
  EXPECT_EQ(proc->interrupt(), 0);
  EXPECT_NE(proc->out().find("\"c1:m1\": 1"), std::string::npos) << proc->out();
}

// On a console a SIGHUP means the terminal has gone: the process ends, as
// before, rather than go on writing to a dead terminal.
TEST_F(Reload, ConsoleRunStillEndsOnSighup) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const CertSet set;
  install(set);
  port = e2e::free_port();
  proc = std::make_unique<e2e::Process>(
      std::vector<std::string>{"-p", std::to_string(port), "-cfg", dir.file("none.cfg")},
      dir.path(), std::vector<std::string>{}, "", ptsname(master));
  ASSERT_TRUE(proc->wait_listening(port)) << proc->out() << proc->err();
  ASSERT_TRUE(e2e::tls_request(port, set.client(), "GET / HTTP/1.0\r\n\r\n").clean_end);
  proc->signal(SIGHUP);
  EXPECT_EQ(proc->wait_exit(), 128 + SIGHUP);
  EXPECT_EQ(proc->out().find("=========="), std::string::npos) << "no final dump";
  close(master);
}

}  // namespace
