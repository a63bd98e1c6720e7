// The service end to end over plain HTTP: start-up output, the database
// routes, request log lines, and the final dump after SIGINT.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "e2e/harness.h"
#include "e2e/plain_server.h"

namespace {

using e2e::body_of;
using e2e::strip_stamps;

// The directory holding the tested binary. The first output line is expected to name its canonical
// path.
const std::string kBuildDir = std::filesystem::path(TOLVEK_BINARY).parent_path().string();

using PlainServer = e2e::PlainServerTest;

// Only the first line, "scriptpath:", is unstamped. Every later line carries a stamp, and the
// banner names the IPv6 any-address ":::" with the port.
TEST_F(PlainServer, StartsWithProgramDirectoryThenStampedBanner) {
  std::string out = proc->out();
  std::string first = out.substr(0, out.find('\n'));
  EXPECT_EQ(first, "scriptpath: " + std::filesystem::canonical(kBuildDir).string());
  std::string rest = out.substr(out.find('\n') + 1);
  EXPECT_TRUE(e2e::all_lines_stamped(rest)) << rest;
  EXPECT_NE(
      strip_stamps(rest).find("Selvane START - :::" + std::to_string(port) + "  Version:1.0.0\n"),
      std::string::npos)
      << rest;
  // The FIPS_mode() line appears only with TLS on, as ConfigurationPrecedence checks, and this
  // server runs plain.
  EXPECT_EQ(rest.find("FIPS_mode()"), std::string::npos);
}

TEST_F(PlainServer, WelcomeReplyHasHeadAndLogLine) {
  std::string reply = get("/");
  // Matches the status line, a Server line, and a Date in day-name, dd Mon yyyy hh:mm:ss GMT form,
  // then the empty line ending the head.
  std::regex head(
      "HTTP/1\\.0 200 OK\r\nServer: [^\r\n]+\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reply, m, head)) << reply;
  // The match must start at offset 0, so nothing comes before the status line.
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(body_of(reply), "{\"couchdb\":\"Welcome\",\"version\":\"1.0.0\"}\n");
  // Waits for the access line before reading log(), since logging can lag behind the reply.
  ASSERT_TRUE(proc->wait_out("\"GET / HTTP/1.0\" 200 -"));
  EXPECT_TRUE(std::regex_search(log(), std::regex(R"(\n::1 : \d+ - "GET / HTTP/1.0" 200 -\n)")))
      << log();
}

// An IPv4 client reaching the IPv6 listener is logged under its IPv4-mapped address
// ::ffff:127.0.0.1.
TEST_F(PlainServer, IPv4PeerShowsMappedAddress) {
  EXPECT_EQ(body_of(get("/", "127.0.0.1")), "{\"couchdb\":\"Welcome\",\"version\":\"1.0.0\"}\n");
  ASSERT_TRUE(proc->wait_out("200 -"));
  EXPECT_TRUE(std::regex_search(log(), std::regex(R"(\n::ffff:127\.0\.0\.1 : \d+ - "GET / )")))
      << log();
}

// The cases run in order and share one store. The second PUT /B/ finds B already there and gets
// 200 with no body. A missing database still answers 200 with a not_found body. "*" gets 404, and
// "%2F" is served the welcome like "/".
TEST_F(PlainServer, DatabaseRoutesAndTheirLogLines) {
  struct Case {
    std::string method, path, status_line, body, log_line;
  } cases[] = {
      {"GET", "/nosuch/", "HTTP/1.0 200 OK",
       "{\"error\":\"not_found\",\"reason\":\"no_db_file\"}\n", "Database not found: nosuch"},
      {"PUT", "/B/", "HTTP/1.0 201 Created", "{\"db_name\":\"B\"}\n", "Add database: B"},
      {"PUT", "/B/", "HTTP/1.0 200 OK", "", ""},
      {"GET", "/B/", "HTTP/1.0 200 OK", "{\"db_name\":\"B\"}\n", ""},
      {"GET", "/witness/", "HTTP/1.0 200 OK", "{\"db_name\":\"witness\"}\n", ""},
      {"PUT", "/", "HTTP/1.0 201 Created", "{\"db_name\":\"\"}\n", "Add database: "},
      {"GET", "//", "HTTP/1.0 200 OK", "{\"db_name\":\"\"}\n", ""},
      {"GET", "*", "HTTP/1.0 404 Not Found", "", ""},
      {"GET", "%2F", "HTTP/1.0 200 OK", "{\"couchdb\":\"Welcome\",\"version\":\"1.0.0\"}\n", ""},
  };
  for (const auto& c : cases) {
    std::string reply = c.method == "GET" ? get(c.path) : put(c.path);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status_line) << c.method << " " << c.path;
    EXPECT_EQ(body_of(reply), c.body) << c.method << " " << c.path;
    // Only cases that name a log line wait for it. The others would have nothing to wait for.
    if (!c.log_line.empty()) {
      ASSERT_TRUE(proc->wait_out(" - " + c.log_line + "\n")) << c.path << "\n" << log();
    }
  }
  // The not-found line comes before the access message of its reply.
  std::string l = log();
  // Checks that the route's own message is logged before the access line of the same request.
  EXPECT_LT(l.find("Database not found: nosuch"), l.find("\"GET /nosuch/ HTTP/1.0\" 200 -"));
}

// A query string, an encoded slash and an unknown PUT path each close with no reply. The encoded
// slash is logged in its decoded form /a/b/, and no access line is written.
TEST_F(PlainServer, UnansweredRequestsCloseWithoutBytesOrAccessLine) {
  EXPECT_EQ(get("/?x"), "");
  EXPECT_EQ(get("/a%2Fb/"), "");
  ASSERT_TRUE(proc->wait_out("Unhandled GET request: /a/b/\n"));
  EXPECT_EQ(put("/nothing/here"), "");
  EXPECT_EQ(log().find("\"GET /?x HTTP/1.0\""), std::string::npos);
}

// The dump lists databases sorted by byte value, so "B" comes before "a". "witness" is present
// although only B and a were added.
TEST_F(PlainServer, StoreDumpReplyAndLog) {
  put("/B/");
  put("/a/");
  std::string expected = "qdb dump: {\n    \"B\": {},\n    \"a\": {},\n    \"witness\": {}\n}\n";
  EXPECT_EQ(body_of(get("/qdbdump")), expected);
  ASSERT_TRUE(proc->wait_out("\"witness\": {}\n"));
  std::string l = log();
  // Access message first, then the dump as a log line of several lines.
  EXPECT_LT(l.find("\"GET /qdbdump HTTP/1.0\" 200 -"), l.find(" - qdb dump: {\n"));
}

// The log must end with the final dump between two "==========" lines, followed by the STOP banner
// with the same port.
TEST_F(PlainServer, InterruptPrintsFinalDumpAndStopBanner) {
  put("/B/");
  EXPECT_EQ(proc->interrupt(), 0);
  std::string l = log();
  std::string tail =
      "==========\n{\n    \"B\": {},\n    \"witness\": {}\n}\n==========\nSelvane STOP  - :::" +
      std::to_string(port) + "  Version:1.0.0\n";
  ASSERT_GE(l.size(), tail.size());
  EXPECT_EQ(l.substr(l.size() - tail.size()), tail) << l;
  // The first output line is skipped because "scriptpath:" is never stamped.
  EXPECT_TRUE(e2e::all_lines_stamped(proc->out().substr(proc->out().find('\n') + 1)));
  EXPECT_EQ(proc->err(), "");
}

// Sending nothing leaves no line. Half a request line held open ends in a time-out message, after
// which the server still answers.
TEST_F(PlainServer, SilentPeersLeaveNoLineAndStallingPeersTimeOut) {
  // Connect and close at once: nothing logged.
  e2e::exchange(port, "");
  // Connect and send half a line, then wait: the time-out message.
  std::string reply = e2e::exchange(port, "GET / HTTP/1.0", "::1", false, 2);
  EXPECT_EQ(reply, "");
  ASSERT_TRUE(proc->wait_out(" - Request timed out: "));
  EXPECT_EQ(body_of(get("/")), "{\"couchdb\":\"Welcome\",\"version\":\"1.0.0\"}\n");
}

// ---- start-up without serving -------------------------------------------

struct StartupCase {
  std::string name;
  std::string config;  // written to cfg when not empty; "<dir>" makes a directory
  std::vector<std::string> args;
  // The exit status expected from the process.
  int status;
  std::string err_has;  // expected in stderr (stamps stripped)
};

// Each case gets a fresh directory and always passes its config path with -cfg, even when no file
// is written there.
TEST(Startup, FailuresEndWithTheirMessageAndStatus) {
  std::vector<StartupCase> cases = {
      {"config is a directory", "<dir>", {"-n"}, 1, "Error:  could not read config file: "},
      {"config has a byte-order mark", "\xEF\xBB\xBF{}", {"-n"}, 1, "line 1 column 1 (char 0)"},
      {"config is empty", " ", {"-n"}, 1, "line 1 column 2 (char 1)"},
      {"config is a number", "5", {"-n"}, 1, "Error:  "},
      {"config is not JSON", "{\n \"port\": x}", {"-n"}, 1, "line 2 column 10 (char 11)"},
      {"port out of range", "", {"-n", "-p", "99999"}, 1, "STDERR: Error:  "},
      {"negative port", "", {"-n", "-p", "-5"}, 1, "STDERR: Error:  "},
      {"missing cert.pem",
       "",
       {},
       1,
       "STDERR: ERROR:  No cert.pem file found.  See command help.  Expected file location:  "
       "cert.pem\n"},
      {"unknown option", "", {"--foo"}, 2, "tolvek: error: unrecognized arguments: --foo\n"},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    std::vector<std::string> args = c.args;
    args.push_back("-cfg");
    args.push_back(dir.file("tolvek.cfg"));
    // Making a directory at the config path forces the read to fail.
    if (c.config == "<dir>")
      mkdir(dir.file("tolvek.cfg").c_str(), 0755);
    else if (!c.config.empty())
      dir.write("tolvek.cfg", c.config);
    auto r = e2e::run(args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << "\n" << r.err;
    // Cases with an empty config and status 1 are left out of this check because they fail later,
    // after start-up, where stamps can appear. The missing cert.pem message shows this.
    if (c.status == 2 || !c.config.empty()) {
      // Failures before the output streams are set up carry no stamp.
      EXPECT_NE(r.err.substr(0, 1), "[") << c.name << "\n" << r.err;
    }
  }
}

// The message repeats the relative path "cfgdir" exactly as given on the command line, not
// resolved.
TEST(Startup, ConfigDirectoryMessageNamesThePathAsGiven) {
  e2e::TempDir dir;
  mkdir(dir.file("cfgdir").c_str(), 0755);
  auto r = e2e::run({"-n", "-cfg", "cfgdir"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error:  could not read config file: cfgdir\n");
}

// With TLS on and no cert.pem in the directory, the banner and "FIPS_mode(): 0" are printed before
// the stamped error and exit status 1.
TEST(Startup, MissingCertComesAfterBannerAndFipsLine) {
  e2e::TempDir dir;
  int port = e2e::free_port();
  auto r = e2e::run({"-p", std::to_string(port), "-cfg", dir.file("none")}, dir.path());
  EXPECT_EQ(r.status, 1);
  std::string out = strip_stamps(r.out.substr(r.out.find('\n') + 1));
  EXPECT_EQ(out,
            "Selvane START - :::" + std::to_string(port) + "  Version:1.0.0\nFIPS_mode(): 0\n");
  EXPECT_TRUE(e2e::all_lines_stamped(r.err));
}

// fips_line marks TLS as on. The string "true" and false turn it off, and so does the pair-list
// form [["ssl", false]]. The value 1, [] and "" leave it on, and -n turns it off despite {}.
TEST(Startup, ConfigurationPrecedence) {
  struct Case {
    std::string config;
    std::vector<std::string> args;
    bool fips_line;  // TLS on
  } cases[] = {
      {"{\"ssl\": \"true\"}", {}, false},
      {"{\"ssl\": 1}", {}, true},
      {"{\"ssl\": false}", {}, false},
      {"[[\"ssl\", false]]", {}, false},
      {"[]", {}, true},
      {"\"\"", {}, true},
      {"{}", {"-n"}, false},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    dir.write("tolvek.cfg", c.config);
    int port = e2e::free_port();
    std::vector<std::string> args = c.args;
    for (std::string a : {"-cfg", "tolvek.cfg", "-p"}) args.push_back(a);
    args.push_back(std::to_string(port));
    e2e::Process p(args, dir.path());
    // The TLS-on cases have no cert.pem, so they exit instead of listening. wait_exit collects
    // them, and they have already printed the FIPS line.
    bool up = p.wait_listening(port, 5);
    if (up)
      p.interrupt();
    else
      p.wait_exit();
    std::string out = strip_stamps(p.out());
    EXPECT_EQ(out.find("FIPS_mode(): ") != std::string::npos, c.fips_line) << c.config << "\n"
                                                                           << out;
    // The banner with the chosen port is printed whether the process served or exited.
    EXPECT_NE(out.find(":::" + std::to_string(port) + "  Version:"), std::string::npos) << out;
  }
}

// A port from the config file takes effect even though -p 0 is given on the command line.
TEST(Startup, ConfiguredPortIsKeptWithNoSsl) {
  e2e::TempDir dir;
  int port = e2e::free_port();
  dir.write("tolvek.cfg", "[[\"port\", " + std::to_string(port) + "]]");
  e2e::Process p({"-n", "-p", "0", "-cfg", "tolvek.cfg"}, dir.path());
  ASSERT_TRUE(p.wait_listening(port)) << p.err();
  EXPECT_EQ(p.interrupt(), 0);
}

// Version lines "1.2" and "7" are joined into "1.27", ignoring the CR and LF. A docker directory
// next to the binary appends "-c", and a missing version file makes -h fail with the file named.
TEST(Startup, VersionFileLinesAreJoinedAndDockerMarkerAppends) {
  e2e::TempDir dir;
  std::filesystem::create_directory(dir.file("bin"));
  std::filesystem::copy_file(TOLVEK_BINARY, dir.file("bin/tolvek"));
  dir.write("bin/release_version.txt", "1.2\r\n7\n");
  // Through a symbolic link in another folder, the program directory is the target's.
  std::filesystem::create_directory(dir.file("link"));
  // Started through a symbolic link in another folder, the program directory reported is the
  // directory of the link's target, bin.
  std::filesystem::create_symlink(dir.file("bin/tolvek"), dir.file("link/tolvek"));
  e2e::Process viaLink({"-h"}, dir.path(), {"COLUMNS=200"}, dir.file("link/tolvek"));
  viaLink.wait_exit();
  EXPECT_EQ(viaLink.out().substr(0, viaLink.out().find('\n')),
            "scriptpath: " + std::filesystem::canonical(dir.file("bin")).string());
  EXPECT_NE(viaLink.out().find("version=1.27\n"), std::string::npos) << viaLink.out();
  std::filesystem::create_directory(dir.file("bin/docker"));
  e2e::Process docker({"-h"}, dir.path(), {"COLUMNS=200"}, dir.file("bin/tolvek"));
  docker.wait_exit();
  EXPECT_NE(docker.out().find("version=1.27-c\n"), std::string::npos) << docker.out();
  std::filesystem::remove(dir.file("bin/release_version.txt"));
  e2e::Process missing({"-h"}, dir.path(), {}, dir.file("bin/tolvek"));
  EXPECT_NE(missing.wait_exit(), 0);
  EXPECT_NE(missing.err().find("release_version.txt"), std::string::npos);
}

}  // namespace
