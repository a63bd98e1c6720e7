// The GET and PUT route tables through a real HTTPHandler: which route a path
// chooses, the reply, the request log lines in order, and the store after.
#include <string>
#include <vector>

#include "route_harness.h"

namespace route_test {
namespace {

const std::string kFreshDump = "{\n    \"witness\": {}\n}";
const std::string kNotFound = "{\"error\":\"not_found\",\"reason\":\"no_db_file\"}\n";
const std::string kWelcome = "{\"couchdb\":\"Welcome\",\"version\":\"7.1.0-c\"}\n";

struct GetCase {
  std::string path;
  int status;  // 0: no reply
  std::string body;
  std::vector<std::string> out;  // "@" stands for the access message
};

TEST_F(RouteTest, GetRouteTableOnAFreshStore) {
  const std::string fresh_dump_text = "qdb dump: " + kFreshDump + "\n";
  const GetCase cases[] = {
      {"*", 404, "", {"@"}},
      {"/", 200, kWelcome, {"@"}},
      {"%2F", 200, kWelcome, {"@"}},
      {"/?x", 0, "", {"Unhandled GET request: /?x"}},
      {"/witness/", 200, "{\"db_name\":\"witness\"}\n", {"@"}},
      {"/nosuch/", 200, kNotFound, {"Database not found: nosuch", "@"}},
      {"//", 200, kNotFound, {"Database not found: ", "@"}},
      {"/audit/", 200, kNotFound, {"Database not found: audit", "@"}},
      {"/qdbdump/", 200, kNotFound, {"Database not found: qdbdump", "@"}},
      {"/100%s/", 200, kNotFound, {"Database not found: 100%s", "@"}},
      {"/%FF/", 200, kNotFound, {"Database not found: \xef\xbf\xbd", "@"}},
      {"/a%2Fb/", 0, "", {"Unhandled GET request: /a/b/"}},
      {"/qdbdump", 200, fresh_dump_text, {"@", fresh_dump_text}},
      {"/x/y?qdbdump", 200, fresh_dump_text, {"@", fresh_dump_text}},
      // Contains both words but lacks the key markers: the audit route takes it
      // and writes nothing; the dump is never reached.
      {"/x/qdbdump?audit", 0, "", {}},
      {"/witness/audit?key=[\"c1\"]&limit=1&include", 0, "", {}},
      {"/AUDIT?key=[\"c1\"]&include",
       0,
       "",
       {"Unhandled GET request: /AUDIT?key=[\"c1\"]&include"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    reset();
    const std::string line = "GET " + c.path + " HTTP/1.0";
    Exchange x = get(c.path);
    EXPECT_EQ(x.status, c.status);
    EXPECT_EQ(x.body(), c.body);
    std::vector<std::string> out = c.out;
    for (auto& m : out)
      if (m == "@") m = access(line, c.status);
    EXPECT_EQ(x.out, out);
    EXPECT_EQ(x.err, "");
    EXPECT_EQ(dump(), kFreshDump);
  }
}

TEST_F(RouteTest, DatabaseCreationThenInfo) {
  Exchange x = run("PUT / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(x.status, 201);
  EXPECT_EQ(x.body(), "{\"db_name\":\"\"}\n");
  EXPECT_EQ(x.out, (std::vector<std::string>{"Add database: ", access("PUT / HTTP/1.0", 201)}));

  x = run("PUT // HTTP/1.0\r\n\r\n");  // the same empty name: present now
  EXPECT_EQ(x.status, 200);
  EXPECT_EQ(x.body(), "");
  EXPECT_EQ(x.out, std::vector<std::string>{access("PUT // HTTP/1.0", 200)});
  EXPECT_EQ(get("//").body(), "{\"db_name\":\"\"}\n");

  x = run("PUT /witness/ HTTP/1.0\r\n\r\n");
  EXPECT_EQ(x.status, 200);
  EXPECT_EQ(x.body(), "");
  EXPECT_EQ(x.out.size(), 1u);

  // PUT paths are not decoded; GET paths are.
  x = run("PUT /a%2Fb/ HTTP/1.0\r\n\r\n");
  EXPECT_EQ(x.body(), "{\"db_name\":\"a%2Fb\"}\n");
  EXPECT_EQ(x.out.at(0), "Add database: a%2Fb");
  EXPECT_EQ(get("/a%252Fb/").body(), "{\"db_name\":\"a%2Fb\"}\n");

  // A raw request byte is one character; the reply carries it in UTF-8.
  x = run("PUT /\xe9/ HTTP/1.0\r\n\r\n");
  EXPECT_EQ(x.body(), "{\"db_name\":\"\xc3\xa9\"}\n");
  EXPECT_EQ(x.out.at(0), "Add database: \xc3\xa9");

  // Names go in unescaped, even when that breaks the JSON.
  x = run("PUT /a\"b/ HTTP/1.0\r\n\r\n");
  EXPECT_EQ(x.body(), "{\"db_name\":\"a\"b\"}\n");

  EXPECT_EQ(dump(),
            "{\n    \"\": {},\n    \"a\\\"b\": {},\n    \"a%2Fb\": {},\n    \"witness\": {},\n"
            "    \"\\u00e9\": {}\n}");
}

TEST_F(RouteTest, StoreDumpRepliesThenLogsTheSameText) {
  run("PUT /B/ HTTP/1.0\r\n\r\n");
  ASSERT_EQ(put("/witness/c1:m1", "{\"b\":1,\"a\":[]}").status, 201);
  Exchange x = get("/qdbdump");
  const std::string text =
      "qdb dump: {\n    \"B\": {},\n    \"witness\": {\n        \"c1\": {\n"
      "            \"c1:m1\": {\n                \"a\": [],\n                \"b\": 1\n"
      "            }\n        }\n    }\n}\n";
  EXPECT_EQ(x.status, 200);
  EXPECT_EQ(x.pieces, std::vector<std::string>{text});
  EXPECT_EQ(x.out, (std::vector<std::string>{access("GET /qdbdump HTTP/1.0", 200), text}));
}

TEST_F(RouteTest, StoreDumpLargerThanOnePieceIsRepliedAndLoggedWhole) {
  const std::string body = "{\"s\":\"" + std::string(4000, 'x') + "\"}";
  for (int i = 0; i < 200; ++i) put("/witness/c1:m" + std::to_string(i), body);
  Exchange x = get("/qdbdump");
  const std::string text = "qdb dump: " + dump() + "\n";
  ASSERT_GT(text.size(), service::kDumpPieceBytes);
  EXPECT_EQ(x.status, 200);
  EXPECT_GT(x.pieces.size(), 1u);
  EXPECT_EQ(x.body(), text);
  // The log line is one write of the sink, so one stamp serves all its lines.
  EXPECT_EQ(x.out, (std::vector<std::string>{access("GET /qdbdump HTTP/1.0", 200), text}));
}

TEST_F(RouteTest, PutPathsThatChooseNoRoute) {
  struct Case {
    std::string path;
    bool fails;  // a path with no '/' at all cannot be cut into pieces
  };
  const Case cases[] = {
      {"/foo", false},
      {"/a/b/c", false},
      {"/Witness/c1:m1", false},
      {"/witness/_x", false},
      {"/witness/c1:m1/_rev", false},
      {"/witness/c1:m1/x/_y", false},
      {"*", true},
      {"witness", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Exchange x = put(c.path, "5");
    EXPECT_EQ(x.status, 0);
    EXPECT_TRUE(x.pieces.empty());
    EXPECT_TRUE(x.out.empty());
    if (c.fails) {
      EXPECT_NE(x.err.find("RequestError"), std::string::npos) << x.err;
    } else {
      EXPECT_EQ(x.err, "");
    }
    EXPECT_EQ(dump(), kFreshDump);
  }
}

}  // namespace
}  // namespace route_test
