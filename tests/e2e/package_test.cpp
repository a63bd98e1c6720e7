// The Debian package, built by scripts/make-deb.sh from the build under
// test: what it holds, what lintian says of it, and the program extracted
// from it serving one witness write up to its final dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// Checks the Debian package that make-deb.sh builds from the build under test. SetUpTestSuite
// builds the package once and keeps its path, the build log and any skip reason in static pointers
// that every test shares. SetUp then skips each test when a packaging tool is missing, or fails it
// with the build log when the build failed, so the test bodies may dereference deb and dir freely.
// The tests read control fields and listings through dpkg-deb, lint the file, and run the program
// extracted from it.
const std::string kBuildDir = fs::path(TOLVEK_BINARY).parent_path().string();
const std::string kSourceDir = TOLVEK_SOURCE_DIR;

// Drops only trailing line feeds and spaces, not tabs or carriage returns; dpkg-deb prints
// "tolvek\n", which becomes "tolvek".
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The version as the program shows it: the lines of the file joined.
std::string joined_version() {
  std::string v;
  // Carriage returns are dropped as well, so "1.0.0\r\n" gives "1.0.0"; lines are joined with no
  // separator, so "1.0\n.0\n" gives "1.0.0".
  for (char c : e2e::read_file(kSourceDir + "/release_version.txt"))
    if (c != '\n' && c != '\r') v += c;
  return v;
}

// Builds the package once for the whole suite.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The first missing tool sets skip_reason and returns before dir is created, leaving dir, deb
    // and build_log null.
    for (std::string tool : {"dpkg-deb", "dpkg-shlibdeps"})
      if (!e2e::on_path(tool)) {
        skip_reason = new std::string(tool + " is not installed (Debian package dpkg-dev)");
        return;
      }
    dir = new e2e::TempDir;
    // Allowed 120 seconds, since building the package takes far longer than a default tool run.
    auto r = e2e::run_tool({kSourceDir + "/scripts/make-deb.sh", kBuildDir, dir->path()},
                           dir->path(), 120);
    build_log = new std::string(r.out + r.err);
    // deb is set only on success, with make-deb.sh's trimmed stdout taken as the package path; a
    // null deb is what makes SetUp fail each test.
    if (r.status == 0) deb = new std::string(trimmed(r.out));
  }
  // Deleting a null pointer does nothing, so this teardown holds for whichever way SetUpTestSuite
  // ended.
  static void TearDownTestSuite() {
    delete dir;
    delete deb;
    delete build_log;
    delete skip_reason;
  }
  void SetUp() override {
    // The skip is tested first because build_log is still null when the tools are missing.
    if (skip_reason) GTEST_SKIP() << *skip_reason << "; the package is not built";
    ASSERT_NE(deb, nullptr) << "make-deb.sh failed:\n" << *build_log;
  }
  // Reads one control field, such as Version, with dpkg-deb -f; it needs deb set, which SetUp
  // ensures.
  static std::string field(const std::string& name) {
    return trimmed(e2e::run_tool({"dpkg-deb", "-f", *deb, name}, dir->path()).out);
  }

  // Static pointers, because only static members can be set from SetUpTestSuite and then outlive
  // each test.
  static e2e::TempDir* dir;
  static std::string* deb;
  static std::string* build_log;
  static std::string* skip_reason;
};
e2e::TempDir* Package::dir = nullptr;
std::string* Package::deb = nullptr;
std::string* Package::build_log = nullptr;
std::string* Package::skip_reason = nullptr;

TEST_F(Package, NameFieldsAndContents) {
  const std::string arch =
      trimmed(e2e::run_tool({"dpkg", "--print-architecture"}, dir->path()).out);
  EXPECT_EQ(fs::path(*deb).filename().string(), "tolvek_" + joined_version() + "_" + arch + ".deb");
  EXPECT_EQ(field("Package"), "tolvek");
  EXPECT_EQ(field("Version"), joined_version());
  EXPECT_EQ(field("Architecture"), arch);
  const std::string depends = field("Depends");
  // The trailing "(" requires each library to come with a version constraint, not just its bare
  // name.
  for (std::string lib : {"libc6 (", "libssl3 (", "libstdc++6 ("})
    EXPECT_NE(depends.find(lib), std::string::npos) << depends;

  auto listing = e2e::run_tool({"dpkg-deb", "-c", *deb}, dir->path());
  ASSERT_EQ(listing.status, 0) << listing.err;
  for (std::string path :
       {"./usr/lib/tolvek/tolvek", "./usr/lib/tolvek/release_version.txt",
        "./usr/bin/tolvek -> ../lib/tolvek/tolvek", "./usr/bin/tolvek-make-certs",
        "./lib/systemd/system/tolvek.service", "./usr/lib/sysusers.d/tolvek.conf",
        "./etc/tolvek/tolvek.cfg", "./usr/share/man/man8/tolvek.8.gz",
        "./usr/share/man/man8/tolvek-make-certs.8.gz", "./usr/share/doc/tolvek/copyright",
        "./usr/share/doc/tolvek/changelog.gz", "./usr/share/doc/tolvek/operations.md",
        "./usr/share/doc/tolvek/examples/tolvek.nft"})
    EXPECT_NE(listing.out.find(" " + path + "\n"), std::string::npos) << path << "\n"
                                                                      << listing.out;
  EXPECT_EQ(listing.out.find("./usr/share/tolvek/"), std::string::npos)
      << "the examples belong where Debian looks for them";

  e2e::TempDir control;
  // dpkg-deb -e unpacks only the control area, conffiles and the maintainer scripts, into DEBIAN.
  ASSERT_EQ(e2e::run_tool({"dpkg-deb", "-e", *deb, control.file("DEBIAN")}, control.path()).status,
            0);
  EXPECT_EQ(control.read("DEBIAN/conffiles"), "/etc/tolvek/tolvek.cfg\n");
  // X_OK checks the maintainer scripts are executable, not merely present.
  for (std::string script : {"postinst", "prerm", "postrm"})
    EXPECT_EQ(access(control.file("DEBIAN/" + script).c_str(), X_OK), 0) << script;
}

TEST_F(Package, LintianReportsNoErrorAndNoWarning) {
  if (!e2e::on_path("lintian"))
    GTEST_SKIP() << "lintian is not installed; the package is not linted";
  auto lint = e2e::run_tool({"lintian", "--fail-on", "error,warning", *deb}, dir->path(), 240);
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

// Extracted, not installed: the program runs from the temporary root, with
// the unit's settings file, as plain HTTP on a free port.
TEST_F(Package, ExtractedProgramServesAndDumpsOnInterrupt) {
  e2e::TempDir root;
  auto x = e2e::run_tool({"dpkg-deb", "-x", *deb, root.path()}, root.path());
  ASSERT_EQ(x.status, 0) << x.err;
  const std::string program = root.file("usr/bin/tolvek");

  // The unit stops with SIGINT, runs the packaged program with the packaged
  // settings, and waits for a certificate instead of failing without one.
  const std::string unit = root.read("lib/systemd/system/tolvek.service");
  for (std::string line :
       {"\nExecStart=/usr/bin/tolvek --config /etc/tolvek/tolvek.cfg ", "\nKillSignal=SIGINT\n",
        "\nConditionPathExists=/etc/tolvek/cert.pem\n", "\nExecReload=/bin/kill -HUP $MAINPID\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;

  e2e::Process help({"-h"}, root.path(), {}, program);
  EXPECT_EQ(help.wait_exit(), 0) << help.err();
  e2e::Process built_help({"-h"}, root.path());
  built_help.wait_exit();
  const auto without_first_line = [](const std::string& s) { return s.substr(s.find('\n') + 1); };
  // usr/bin/tolvek is a symlink into usr/lib/tolvek, and the expected first line names that
  // resolved directory, canonicalised so that a symlinked temporary directory still compares
  // equal.
  EXPECT_EQ(help.out().substr(0, help.out().find('\n')),
            "scriptpath: " + fs::canonical(root.file("usr/lib/tolvek")).string());
  // Apart from that first line, the packaged program's help must match the built program's help
  // word for word.
  EXPECT_EQ(without_first_line(help.out()), without_first_line(built_help.out()));

  int port = e2e::free_port();
  e2e::Process server(
      {"-cfg", root.file("etc/tolvek/tolvek.cfg"), "-n", "-p", std::to_string(port)}, root.path(),
      {}, program);
  ASSERT_TRUE(server.wait_listening(port)) << server.err();
  const std::string body = "{\"node\":\"m1\"}";
  // HTTP/1.0 with an explicit Content-Length, which is how the server knows where the body ends.
  std::string reply = e2e::exchange(port, "PUT /witness/c1:m1 HTTP/1.0\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(e2e::body_of(reply), "{\"ok\":true,\"db_name\":\"c1\",\"rev\":\"1\"}\n") << reply;
  EXPECT_EQ(server.interrupt(), 0) << server.err();
  const std::string log = e2e::strip_stamps(server.out());
  EXPECT_NE(log.find("Selvane START - :::" + std::to_string(port) +
                     "  Version:" + joined_version() + "\n"),
            std::string::npos)
      << log;
  // The pretty-printed dump of the stored document must come right before the STOP line, showing
  // it is written as the program ends after the interrupt.
  EXPECT_NE(
      log.find("==========\n{\n    \"witness\": {\n        \"c1\": {\n            \"c1:m1\": {\n"
               "                \"node\": \"m1\"\n            }\n        }\n    }\n}\n"
               "==========\nSelvane STOP  - :::" +
               std::to_string(port)),
      std::string::npos)
      << log;
}

}  // namespace
