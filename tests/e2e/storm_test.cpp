// A storm of good and bad peers against one running server, over plain HTTP
// and over TLS: witness writes and audits interleaved with garbage, cut-off
// requests, resets, stalls, over-long lines, bodies that are not JSON or not
// UTF-8, absurd Content-Length values and, over TLS, clients without a valid
// certificate and plain HTTP.  Afterwards the server still answers, and its
// final dump holds exactly the documents that were acknowledged with 201, with
// their last values, and nothing else.
//
// The JSON model is in storm_model, the client connections in storm_peers and
// the client threads with their checks in storm_runner; this file picks the
// mixes of peers and the two servers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "e2e/harness.h"
#include "e2e/storm_peers.h"
#include "e2e/storm_runner.h"

namespace {

using namespace e2e::storm;

// Peers per client thread: what a normal run reaches inside the runner's
// time bound.
constexpr int kPlainPeersPerThread = 1000;
constexpr int kTlsPeersPerThread = 450;
// The plain server runs with the default time-out; TLS gets more.
constexpr const char* kTlsTimeout = "0.5";  // room for handshakes on busy cores

// Plain and TLS share the HTTP-level kinds; stalls are rare since each one
// holds the single-threaded server for a whole time-out.
constexpr Mix kPlainMix[] = {
    {kGoodWrite, 400}, {kBigWrite, 10}, {kShortBodyClosed, 20}, {kAudit, 120}, {kGarbage, 70},
    {kCutHeader, 60},  {kCutBody, 60},  {kReset, 60},           {kStall, 15},  {kLongLine, 25},
    {kNotJson, 50},    {kBadUtf8, 40},  {kBadLength, 40},
};
constexpr Mix kTlsMix[] = {
    {kGoodWrite, 400}, {kBigWrite, 10},   {kShortBodyClosed, 20}, {kAudit, 120},
    {kGarbage, 40},    {kCutHeader, 40},  {kCutBody, 40},         {kReset, 40},
    {kStall, 8},       {kLongLine, 15},   {kNotJson, 40},         {kBadUtf8, 30},
    {kBadLength, 30},  {kRawGarbage, 30}, {kPlainToTls, 30},      {kNoCert, 30},
    {kOtherCa, 15},    {kHelloStall, 6},  {kHelloReset, 20},
};

const std::string kWelcomeBody = "{\"couchdb\":\"Welcome\",\"version\":\"1.0.0\"}\n";

TEST(Storm, PlainHttpServerSurvivesAndKeepsExactlyTheAcknowledgedDocuments) {
  e2e::TempDir dir;
  const int port = e2e::free_port();
  e2e::Process server({"-n", "-p", std::to_string(port), "-cfg", dir.file("none.cfg")}, dir.path());
  ASSERT_TRUE(server.wait_listening(port)) << server.err();
  Target target;
  target.port = port;
  target.mix = kPlainMix;
  target.mix_size = std::size(kPlainMix);
  target.peers_per_thread = kPlainPeersPerThread;
  storm(target, server, "plain HTTP", [&] {
    EXPECT_EQ(e2e::body_of(e2e::exchange(port, "GET / HTTP/1.0\r\n\r\n")), kWelcomeBody);
  });
}

TEST(Storm, TlsServerSurvivesAndKeepsExactlyTheAcknowledgedDocuments) {
  e2e::TempDir certs;
  const std::string make = std::string(TOLVEK_SOURCE_DIR) + "/scripts/make-certs.sh " +
                           certs.path() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  e2e::TempDir dir;
  dir.write("cert.pem", certs.read("cert.pem"));
  dir.write("cacert.pem", certs.read("cacert.pem"));
  const int port = e2e::free_port();
  e2e::Process server(
      {"-p", std::to_string(port), "-cfg", dir.file("none.cfg"), "--sockettimeout", kTlsTimeout},
      dir.path());
  ASSERT_TRUE(server.wait_listening(port)) << server.err();
  TlsContexts contexts(certs.path());
  Target target;
  target.port = port;
  target.tls = true;
  target.good = contexts.good;
  target.no_cert = contexts.no_cert;
  target.other_ca = contexts.other_ca;
  target.mix = kTlsMix;
  target.mix_size = std::size(kTlsMix);
  target.peers_per_thread = kTlsPeersPerThread;
  storm(target, server, "TLS", [&] {
    // A handshake may time out on a busy machine: a few tries, bounded.
    std::string reply;
    for (int i = 0; i < 5 && reply.empty(); ++i) {
      TlsPeer peer(contexts.good, port);
      if (!peer.ready()) continue;
      peer.send("GET / HTTP/1.0\r\n\r\n");
      reply = peer.receive_all().bytes;
    }
    EXPECT_EQ(e2e::body_of(reply), kWelcomeBody);
  });
}

}  // namespace
