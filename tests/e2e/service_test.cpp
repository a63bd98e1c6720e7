// Witness writes and the audit view against the real binary over plain HTTP:
// what is stored, what is refused, and the final dump after SIGINT.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/plain_server.h"

namespace {

using e2e::body_of;
using e2e::strip_stamps;

// Adds two helpers: one fetches the audit view for a cluster, and one builds the exact body that
// view should return.
class WitnessServer : public e2e::PlainServerTest {
 protected:
  // The key is the one-element JSON array ["cluster"], URL-encoded as %5B%22…%22%5D. Only the
  // reply body is returned, so callers compare JSON alone.
  std::string audit(const std::string& cluster) {
    return body_of(e2e::exchange(port, "GET /witness/_design/witness/_view/audit?key=%5B%22" +
                                           cluster + "%22%5D&include_docs=true HTTP/1.0\r\n\r\n"));
  }
  // Example: cluster "c1" with docs {"3","2"} gives
  // {"total_rows":2,"rows":[{"tkid":"c1","_rev":"1","doc":3},{"tkid":"c1","_rev":"1","doc":2}]}
  // plus a newline. An empty list gives {"total_rows":0,"rows":[]} plus a newline, the form a
  // refused write must leave.
  static std::string rows(const std::string& cluster, const std::vector<std::string>& docs) {
    std::string body = "{\"total_rows\":" + std::to_string(docs.size()) + ",\"rows\":[";
    for (std::size_t i = 0; i < docs.size(); ++i)
      body += (i ? "," : "") + std::string("{\"tkid\":\"") + cluster +
              "\",\"_rev\":\"1\",\"doc\":" + docs[i] + "}";
    return body + "]}\n";
  }
};

// Each case writes to its own cluster (t0, t1, …), so a refused body is checked against an audit
// that no earlier case has filled.
TEST_F(WitnessServer, BodiesAreStoredAfterTheCharacterRuleOrRefused) {
  struct Case {
    std::string body;
    std::string stored;  // empty: refused
  } cases[] = {
      {"{\"a\": 1}", "{\"a\":11}"},
      {"{\"a\": \"x\"}", ""},
      {"{\"a\":1}\n", ""},
      {"5", "5"},
      {"-0", "0"},
      {"1e2", "100.0"},
      {"1E400", "Infinity"},
      {"{\"e\":\"\\u00e9\",\"u\":\"\xc3\xa9\"}", "{\"e\":\"\\u00e9\",\"u\":\"1\"}"},
      {"", ""},
      {"\"\xff\"", ""},
  };
  // Counts the cases expected to be refused. The table has four, so eight report lines are
  // expected on standard error.
  int refused = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string cluster = "t" + std::to_string(i);
    std::string reply = put("/witness/" + cluster + ":m1", c.body);
    // A refused body gets no reply bytes at all and leaves no row.
    if (c.stored.empty()) {
      ++refused;
      EXPECT_EQ(reply, "") << c.body;
      EXPECT_EQ(audit(cluster), rows(cluster, {})) << c.body;
    } else {
      EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 201 Created") << c.body;
      EXPECT_EQ(body_of(reply), "{\"ok\":true,\"db_name\":\"" + cluster + "\",\"rev\":\"1\"}\n");
      EXPECT_EQ(audit(cluster), rows(cluster, {c.stored})) << c.body;
    }
  }
  // One request error report per refused body, and the server still serves.
  // (A report begins and ends with a line of 40 hyphens.)
  const std::string rule = std::string(40, '-') + "\n";
  // Waits until a report reaches standard error before counting, since reports can land after the
  // replies that were already read.
  ASSERT_TRUE(proc->wait_err("witness_write"));
  std::string err = strip_stamps(proc->err());
  int rules = 0;
  for (std::size_t at = 0; (at = err.find(rule, at)) != std::string::npos; at += rule.size())
    ++rules;
  // Each report is framed by two rule lines, so the count is twice the number of refused cases.
  EXPECT_EQ(rules, 2 * refused) << err;
  EXPECT_EQ(e2e::exchange(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
}

// Rewriting c1:m2 keeps its first position: the audit lists m2's new value 3 before m1's 2.
TEST_F(WitnessServer, RewritesKeepTheirPlaceAndEveryFormOfPathLands) {
  EXPECT_NE(put("/witness/c1:m2", "1").find(" 201 "), std::string::npos);
  EXPECT_NE(put("/witness/c1:m1", "2").find(" 201 "), std::string::npos);
  EXPECT_NE(put("/witness/c1:m2", "3").find(" 201 "), std::string::npos);
  EXPECT_EQ(audit("c1"), rows("c1", {"3", "2"}));

  // Text before /witness/ and a segment after the id still land: the cluster is c2.
  EXPECT_EQ(body_of(put("x/witness/c2:m1/extra", "[]")),
            "{\"ok\":true,\"db_name\":\"c2\",\"rev\":\"1\"}\n");
  // An empty id gives the empty cluster name. An id starting with "_" gets no reply and stores
  // nothing.
  EXPECT_EQ(body_of(put("/witness//", "{}")), "{\"ok\":true,\"db_name\":\"\",\"rev\":\"1\"}\n");
  EXPECT_EQ(put("/witness/_x", "4"), "");
  EXPECT_EQ(audit("c2"), rows("c2", {"[]"}));
  EXPECT_EQ(audit(""), rows("", {"{}"}));
}

// Content-Length 16777216 is 16 MiB, far more than the three bytes sent. The reply stays empty and
// only the time-out is logged.
TEST_F(WitnessServer, BodyThatNeverArrivesTimesOutAndStoresNothing) {
  // 16 MiB declared, 3 bytes sent, the connection held open.
  std::string reply = e2e::exchange(
      port, "PUT /witness/c1:m1 HTTP/1.0\r\nContent-Length: 16777216\r\n\r\n{\"a", "::1", false, 5);
  EXPECT_EQ(reply, "");
  ASSERT_TRUE(proc->wait_out("Request timed out"));
  EXPECT_EQ(audit("c1"), rows("c1", {}));
  EXPECT_EQ(proc->err(), "");
}

// In the dump, keys are sorted ("a" before "b"), the refused write is absent, and c9 shows as an
// empty object because the audit call created it.
TEST_F(WitnessServer, FinalDumpHoldsExactlyWhatWasAcknowledged) {
  put("/witness/c1:m1", "{\"b\":1,\"a\":[]}");
  put("/witness/c1:m2", "{\"a\": \"x\"}");  // refused
  audit("c9");                              // leaves an empty cluster node
  EXPECT_EQ(proc->interrupt(), 0);
  std::string l = strip_stamps(proc->out());
  std::string dump =
      "==========\n{\n    \"witness\": {\n        \"c1\": {\n            \"c1:m1\": {\n"
      "                \"a\": [],\n                \"b\": 1\n            }\n        },\n"
      "        \"c9\": {}\n    }\n}\n==========\n";
  EXPECT_NE(l.find(dump), std::string::npos) << l;
}

}  // namespace
