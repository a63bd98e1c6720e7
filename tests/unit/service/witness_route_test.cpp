// The witness write and the audit view through a real HTTPHandler: replies,
// pieces, failures, and what the store holds afterwards.
#include <string>
#include <vector>

#include "route_harness.h"

namespace route_test {
namespace {

using testing_support::data;
using testing_support::timeout;

const std::string kFreshDump = "{\n    \"witness\": {}\n}";

std::string created(const std::string& cluster) {
  return "{\"ok\":true,\"db_name\":\"" + cluster + "\",\"rev\":\"1\"}\n";
}

class WitnessRouteTest : public RouteTest {
 protected:
  // "<name>=<row form>" for each document of a witness cluster, without
  // creating anything; empty when the cluster is missing.
  std::vector<std::string> stored(const std::string& cluster) {
    std::vector<std::string> out;
    for (const auto& [key, db] : qdb().entries()) {
      if (key != service::witness_db) continue;
      for (const auto& [ckey, node] : std::get<0>(db)->entries()) {
        if (ckey != cluster) continue;
        for (const auto& [name, doc] : std::get<0>(node)->entries())
          out.push_back(name + "=" + std::string(std::get<service::Document>(doc).row()));
      }
    }
    return out;
  }
  std::string audit_path(const std::string& key) {
    return "/witness/_design/witness/_view/audit?key=[\"" + key + "\"]&include_docs=true";
  }
};

TEST_F(WitnessRouteTest, WriteStoresTheDocumentAndNamesTheCluster) {
  Exchange x = put("/witness/c1:m1", "{\"a\": 1}");
  EXPECT_EQ(x.status, 201);
  EXPECT_EQ(x.pieces, std::vector<std::string>{created("c1")});
  EXPECT_EQ(x.out, std::vector<std::string>{access("PUT /witness/c1:m1 HTTP/1.0", 201)});
  EXPECT_EQ(x.err, "");
  EXPECT_EQ(stored("c1"), std::vector<std::string>{"c1:m1={\"a\":1}"});
}

TEST_F(WitnessRouteTest, PathFormsChooseClusterAndDocumentName) {
  struct Case {
    std::string path, cluster, name;
  };
  const Case cases[] = {
      {"/witness/c1:m1/", "c1", "c1:m1"},
      {"/witness/c1:m1/extra", "c1", "c1:m1"},
      {"x/witness/c1:m1", "c1", "c1:m1"},
      {"/witness//", "", ""},
      {"/witness/:m1", "", ":m1"},
      {"/witness/c1:m1?x=1", "c1", "c1:m1?x=1"},
      {"/witness/c1%3Am1", "c1%3Am1", "c1%3Am1"},
      {"/witness/a\"b:m1", "a\"b", "a\"b:m1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    reset();
    Exchange x = put(c.path, "5");
    EXPECT_EQ(x.status, 201);
    EXPECT_EQ(x.body(), created(c.cluster));
    EXPECT_EQ(stored(c.cluster), std::vector<std::string>{c.name + "=5"});
  }
}

TEST_F(WitnessRouteTest, ContentLengthForms) {
  const std::string fields[] = {
      "Content-Length: 3",        "content-length:  +3 ",
      "CONTENT-LENGTH:\t003",     "Content-Length: 3\r\nContent-Length: 100",
      "Content-Length: 16777216",  // more than arrives: the peer ends, what came is the body
  };
  for (const auto& field : fields) {
    SCOPED_TRACE(field);
    reset();
    Exchange x = run("PUT /witness/c1:m1 HTTP/1.0\r\n" + field + "\r\n\r\n[1]");
    EXPECT_EQ(x.status, 201);
    EXPECT_EQ(stored("c1"), std::vector<std::string>{"c1:m1=[1]"});
  }
}

// Every rejected write: no reply, no log line, the report on standard error,
// and the store exactly as before (no empty cluster node either).
TEST_F(WitnessRouteTest, RejectedWritesLeaveTheStoreUntouched) {
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  struct Case {
    std::string path, fields, body;
  };
  const Case cases[] = {
      {"/witness/c1:m1", "Content-Length: 11", "{\"n\":\"a\tb\"}"},
      {"/witness/c1:m1", "Content-Length: 15", "{\"a\":1} {\"a\":2}"},
      {"/witness/c1:m1", "Content-Length: 0", ""},
      {"/witness/c1:m1", "Content-Length: 3", "\"\xff\""},
      {"/witness/c1:m1", "Content-Length: " + std::to_string(deep.size()), deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Exchange x = run("PUT " + c.path + " HTTP/1.0\r\n" + c.fields + "\r\n\r\n" + c.body);
    EXPECT_EQ(x.status, 0);
    EXPECT_TRUE(x.pieces.empty());
    EXPECT_TRUE(x.out.empty());
    EXPECT_NE(x.err.find(std::string(40, '-')), std::string::npos);
    EXPECT_NE(x.err.find("witness_write"), std::string::npos) << x.err;
    EXPECT_EQ(dump(), kFreshDump);
  }
}

// The dump form indents every line by its depth: a modest body nested deep
// can dump to hundreds of megabytes.  Past the bound the write is refused.
TEST_F(WitnessRouteTest, DocumentWhoseDumpWouldBeTooLargeIsRefused) {
  auto deep_list = [](int elements) {
    std::string body(999, '[');
    for (int i = 0; i < elements; ++i) body += "1,";
    body += '1';
    return body + std::string(999, ']');
  };
  // Each element stands at depth 1002 of the store dump: about 4 KB a piece.
  Exchange x = put("/witness/c1:m1", deep_list(17000));  // dumps to about 68 MB
  EXPECT_EQ(x.status, 0);
  EXPECT_NE(x.err.find("dump form would exceed"), std::string::npos) << x.err;
  EXPECT_EQ(dump(), kFreshDump);

  x = put("/witness/c1:m1", deep_list(15000));  // about 60 MB: still taken
  EXPECT_EQ(x.status, 201);
}

// The same bound for the whole store: small deep writes cannot add up to a
// dump that exhausts memory.  Replacing a document frees its share.
TEST_F(WitnessRouteTest, StoreWhoseDumpWouldBeTooLargeRefusesFurtherDocuments) {
  std::string body(999, '[');
  for (int i = 0; i < 15000; ++i) body += "1,";
  body += '1' + std::string(999, ']');  // about 60 MB in the dump
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(put("/witness/c1:m" + std::to_string(i), body).status, 201) << i;
  Exchange x = put("/witness/c1:m8", body);
  EXPECT_EQ(x.status, 0);
  EXPECT_NE(x.err.find("store's dump form would exceed"), std::string::npos) << x.err;
  EXPECT_EQ(put("/witness/c1:m0", body).status, 201);
  EXPECT_EQ(put("/witness/c1:m8", "{}").status, 201);
}

// Path and Content-Length faults fail before any body byte is read: the body
// waits behind a time-out that a read would run into.
TEST_F(WitnessRouteTest, PathAndLengthFaultsFailBeforeTheBodyIsRead) {
  struct Case {
    std::string path, fields;
  };
  const Case cases[] = {
      {"/witness", "Content-Length: 1"},
      {"/witness/c1:m1", "X-Length: 1"},
      {"/witness/c1:m1", "Content-Length: -1"},
      {"/witness/c1:m1", "Content-Length: 1x"},
      {"/witness/c1:m1", "Content-Length: 1 1"},
      {"/witness/c1:m1", "Content-Length: 16777217"},
      {"/witness/c1:m1", "Content-Length: 99999999999999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.fields);
    const std::string head = "PUT " + c.path + " HTTP/1.0\r\n" + c.fields + "\r\n\r\n";
    Exchange x = run({data(head), timeout(), data("5")});
    EXPECT_EQ(x.status, 0);
    EXPECT_TRUE(x.out.empty()) << x.out.at(0);
    EXPECT_NE(x.err.find("RequestError"), std::string::npos) << x.err;
    EXPECT_EQ(x.bytes_read, head.size());
    EXPECT_EQ(dump(), kFreshDump);
  }
}

TEST_F(WitnessRouteTest, BodyThatStopsComingTimesOutAndStoresNothing) {
  Exchange x =
      run({data("PUT /witness/c1:m1 HTTP/1.0\r\nContent-Length: 10\r\n\r\n{\"a\""), timeout()});
  EXPECT_EQ(x.status, 0);
  ASSERT_EQ(x.out.size(), 1u);
  EXPECT_EQ(x.out[0].rfind("Request timed out: ", 0), 0u);
  EXPECT_EQ(x.err, "");
  EXPECT_EQ(dump(), kFreshDump);
}

TEST_F(WitnessRouteTest, AuditPiecesForZeroOneAndTwoDocuments) {
  const std::string encoded =
      "/witness/_design/witness/_view/audit?key=%5B%22c1%22%5D&include_docs=true";
  const std::string first_row = "{\"tkid\":\"c1\",\"_rev\":\"1\",\"doc\":{\"a\":1}}";

  Exchange x = get(encoded);
  EXPECT_EQ(x.status, 200);
  EXPECT_EQ(x.pieces, (std::vector<std::string>{"{\"total_rows\":0,\"rows\":[", "]}\n"}));
  EXPECT_EQ(x.out, std::vector<std::string>{access("GET " + encoded + " HTTP/1.0", 200)});

  put("/witness/c1:m1", "{\"a\":1}");
  put("/witness/c2:m1", "7");  // another cluster: not listed
  x = get(encoded);
  EXPECT_EQ(x.pieces,
            (std::vector<std::string>{"{\"total_rows\":1,\"rows\":[", first_row, "]}\n"}));

  put("/witness/c1:m2", "[\"\\u00e9\",-0,1e2,1E400]");
  x = get(encoded);
  EXPECT_EQ(
      x.pieces,
      (std::vector<std::string>{
          "{\"total_rows\":2,\"rows\":[", first_row,
          ",{\"tkid\":\"c1\",\"_rev\":\"1\",\"doc\":[\"\\u00e9\",0,100.0,Infinity]}", "]}\n"}));
}

TEST_F(WitnessRouteTest, RewriteKeepsTheDocumentsPlace) {
  EXPECT_EQ(put("/witness/c1:m2", "1").status, 201);
  EXPECT_EQ(put("/witness/c1:m1", "2").status, 201);
  Exchange x = put("/witness/c1:m2", "3");
  EXPECT_EQ(x.status, 201);
  EXPECT_EQ(x.body(), created("c1"));
  EXPECT_EQ(stored("c1"), (std::vector<std::string>{"c1:m2=3", "c1:m1=2"}));
  EXPECT_EQ(get(audit_path("c1")).body(),
            "{\"total_rows\":2,\"rows\":[{\"tkid\":\"c1\",\"_rev\":\"1\",\"doc\":3},"
            "{\"tkid\":\"c1\",\"_rev\":\"1\",\"doc\":2}]}\n");
}

TEST_F(WitnessRouteTest, AuditLookupsCreateEmptyNodesThatStay) {
  // No second '/': the database with the empty name.
  Exchange x = get("/audit?key=[\"c1\"]&include");
  EXPECT_EQ(x.body(), "{\"total_rows\":0,\"rows\":[]}\n");
  // An escaped line feed in the key selects a cluster whose name holds one.
  get("/witness/audit?key=[\"a%0Ab\"]&include");
  get(audit_path("c9"));
  EXPECT_EQ(dump(),
            "{\n    \"\": {\n        \"c1\": {}\n    },\n    \"witness\": {\n"
            "        \"a\\nb\": {},\n        \"c9\": {}\n    }\n}");
  // The database the audit made is found, and PUT of its path creates nothing.
  EXPECT_EQ(get("//").body(), "{\"db_name\":\"\"}\n");
  x = run("PUT / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(x.status, 200);
  EXPECT_EQ(x.out.size(), 1u);
}

TEST_F(WitnessRouteTest, AuditKeyIsInsertedAsItStands) {
  put("/witness/a\"b:m1", "5");
  put("/witness/:m1", "6");
  // The key holds a double quote: rows that are not JSON, by design.
  EXPECT_EQ(get("/witness/audit?key=[\"a\"b\"]&include").body(),
            "{\"total_rows\":1,\"rows\":[{\"tkid\":\"a\"b\",\"_rev\":\"1\",\"doc\":5}]}\n");
  // The end marker before the start marker: the empty key.
  EXPECT_EQ(get("/witness/audit\"]&include?key=[\"c1").body(),
            "{\"total_rows\":1,\"rows\":[{\"tkid\":\"\",\"_rev\":\"1\",\"doc\":6}]}\n");
}

TEST_F(WitnessRouteTest, AuditThatCannotWriteStopsButKeepsItsNodes) {
  put("/witness/c1:m1", "1");
  put("/witness/c1:m2", "2");
  // Write 0 is the head, 1 the first piece, 2 the first row.
  Exchange x = run({data("GET " + audit_path("c1") + " HTTP/1.0\r\n\r\n")}, 2);
  EXPECT_EQ(x.status, 200);
  EXPECT_EQ(x.pieces, std::vector<std::string>{"{\"total_rows\":2,\"rows\":["});
  EXPECT_NE(x.err.find("audit_view"), std::string::npos) << x.err;

  x = run({data("GET /x/audit?key=[\"c7\"]&include HTTP/1.0\r\n\r\n")}, 1);
  EXPECT_NE(x.err.find("RequestError"), std::string::npos);
  EXPECT_EQ(get("/x/").body(), "{\"db_name\":\"x\"}\n");
}

}  // namespace
}  // namespace route_test
