// The installed layout: `cmake --install` of the build that made the binary
// under test, into a temporary prefix, then the installed program started
// through its bin/ link, its manual page, the example configuration and the
// systemd unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuildDir = fs::path(TOLVEK_BINARY).parent_path().string();
const std::string kSourceDir = TOLVEK_SOURCE_DIR;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size())
    text.replace(p, from.size(), to);
  return text;
}

// Every run of white space as one blank, none at the ends.
std::string squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank)
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// First line of `text`, without its line feed.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Installs the build into <tmp>/prefix once per test.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = fs::weakly_canonical(work.path()).string() + "/prefix";
    auto r = e2e::run_tool({"cmake", "--install", kBuildDir, "--prefix", prefix}, work.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  std::string at(const std::string& rel) const { return prefix + "/" + rel; }

  e2e::TempDir work;
  std::string prefix;
};

TEST_F(Installed, LayoutHasProgramVersionLinkAndDeployFiles) {
  EXPECT_EQ(access(at("lib/tolvek/tolvek").c_str(), X_OK), 0);
  EXPECT_EQ(e2e::read_file(at("lib/tolvek/release_version.txt")),
            e2e::read_file(kBuildDir + "/release_version.txt"));
  ASSERT_TRUE(fs::is_symlink(at("bin/tolvek")));
  // Relative, so the tree still works when DESTDIR staging moves it.
  EXPECT_EQ(fs::read_symlink(at("bin/tolvek")).string(), "../lib/tolvek/tolvek");
  EXPECT_EQ(e2e::read_file(at("bin/tolvek-make-certs")),
            e2e::read_file(kSourceDir + "/scripts/make-certs.sh"));
  EXPECT_EQ(access(at("bin/tolvek-make-certs").c_str(), X_OK), 0);
  for (std::string f : {"tolvek.cfg.example", "tolvek.nft"}) {
    ASSERT_TRUE(fs::is_regular_file(at("share/tolvek/" + f))) << f;
    EXPECT_EQ(e2e::read_file(at("share/tolvek/" + f)), e2e::read_file(kSourceDir + "/deploy/" + f))
        << f;
  }
  // The unit names the program and the documents under this prefix.
  std::string unit =
      replace_all(e2e::read_file(kSourceDir + "/deploy/tolvek.service.in"), "@bindir@", at("bin"));
  unit = replace_all(unit, "@docdir@", at("share/doc/tolvek"));
  EXPECT_EQ(e2e::read_file(at("share/tolvek/tolvek.service")), unit);
  for (std::string page : {"tolvek.8", "tolvek-make-certs.8"})
    EXPECT_TRUE(fs::is_regular_file(at("share/man/man8/" + page))) << page;
}

// The manual page is made from the help text: every option with its help,
// the usage and the closing paragraph must read there as -h prints them.
TEST_F(Installed, ManPageCarriesTheHelpText) {
  if (!e2e::on_path("groff")) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  e2e::Process help({"-h"}, work.path(), {"COLUMNS=1000"}, at("bin/tolvek"));
  ASSERT_EQ(help.wait_exit(), 0) << help.err();
  // Long lines and no hyphenation, so that no text is broken.
  auto page = e2e::run_tool({"groff", "-man", "-Tutf8", "-P-cbou", "-rLL=1000n", "-rHY=0", "-ww",
                             "-z", at("share/man/man8/tolvek.8")},
                            work.path());
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.err, "") << "groff warnings";
  page = e2e::run_tool(
      {"groff", "-man", "-Tutf8", "-P-cbou", "-rLL=1000n", "-rHY=0", at("share/man/man8/tolvek.8")},
      work.path());
  const std::string text = squeeze(page.out);

  std::istringstream lines(help.out());
  std::string line, last;
  std::vector<std::string> expected;
  std::getline(lines, line);  // scriptpath
  while (std::getline(lines, line)) {
    if (line.rfind("usage: ", 0) == 0) expected.push_back(line.substr(7));
    if (line.rfind("  -", 0) == 0) {  // an option, its help on this line or the next
      if (line.find("  ", 3) == std::string::npos && std::getline(lines, last)) line += last;
      expected.push_back(squeeze(line));
    }
    if (!line.empty()) last = line;
  }
  expected.push_back(last);                      // the closing paragraph
  ASSERT_EQ(expected.size(), 9u) << help.out();  // usage, seven options, closing
  for (const auto& e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
}

// tolvek-make-certs(8) is written by hand: it must at least know every
// option of the script's usage lines.
TEST_F(Installed, MakeCertsPageNamesEveryOption) {
  if (!e2e::on_path("groff")) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  auto usage = e2e::run_tool({at("bin/tolvek-make-certs"), "--help"}, work.path());
  ASSERT_EQ(usage.status, 0) << usage.err;
  auto page = e2e::run_tool({"groff", "-man", "-Tutf8", "-P-cbou", "-rLL=1000n",
                             at("share/man/man8/tolvek-make-certs.8")},
                            work.path());
  // The usage lines are the ones before the first empty line.
  std::istringstream words(usage.out.substr(0, usage.out.find("\n\n")));
  std::set<std::string> options;
  for (std::string w; words >> w;)
    if (w.rfind("[--", 0) == 0) options.insert(w.substr(1, w.find_first_of("] ") - 1));
  EXPECT_EQ(options.size(), 5u) << usage.out;
  for (const auto& o : options) EXPECT_NE(page.out.find(o), std::string::npos) << o;
}

TEST_F(Installed, ProgramStartedThroughTheLinkFindsItsDirectoryAndVersion) {
  const std::string version = e2e::read_file(at("lib/tolvek/release_version.txt"));
  std::string joined;  // the program joins the lines of the version file
  for (char c : version)
    if (c != '\n' && c != '\r') joined += c;

  e2e::Process help({"-h"}, work.path(), {"COLUMNS=200"}, at("bin/tolvek"));
  EXPECT_EQ(help.wait_exit(), 0) << help.err();
  EXPECT_EQ(first_line(help.out()), "scriptpath: " + at("lib/tolvek"));
  EXPECT_NE(help.out().find("version=" + joined + "\n"), std::string::npos) << help.out();

  // And it serves: plain HTTP on a free port, answering with that version.
  int port = e2e::free_port();
  e2e::Process server({"-n", "-p", std::to_string(port), "-cfg", work.file("none.cfg")},
                      work.path(), {}, at("bin/tolvek"));
  ASSERT_TRUE(server.wait_listening(port)) << server.err();
  EXPECT_EQ(e2e::body_of(e2e::exchange(port, "GET / HTTP/1.0\r\n\r\n")),
            "{\"couchdb\":\"Welcome\",\"version\":\"" + joined + "\"}\n");
  EXPECT_EQ(server.interrupt(), 0);
}

// The example configuration must mean exactly the defaults: TLS on, port
// 8443, cert.pem and cacert.pem in the current directory, no log file.  The
// certificate checks end start-up before the port is bound, so this never
// touches port 8443.
TEST_F(Installed, ExampleConfigurationGivesTheDefaults) {
  const std::string example = at("share/tolvek/tolvek.cfg.example");
  struct Case {
    bool cert_present;
    std::string expected_err;
  } cases[] = {
      {false,
       "ERROR:  No cert.pem file found.  See command help.  Expected file location:  cert.pem\n"},
      {true,
       "ERROR:  No cacert.pem file found.  See command help.  Expected file location:  "
       "cacert.pem\n"},
  };
  for (const auto& c : cases) {
    e2e::TempDir cwd;
    if (c.cert_present) cwd.write("cert.pem", "placeholder\n");
    e2e::Process p({"-cfg", example}, cwd.path(), {}, at("bin/tolvek"));
    EXPECT_EQ(p.wait_exit(), 1) << p.err();
    std::string out = e2e::strip_stamps(p.out());
    EXPECT_NE(out.find("Selvane START - :::8443  Version:"), std::string::npos) << out;
    EXPECT_NE(out.find("FIPS_mode(): "), std::string::npos) << out;
    EXPECT_EQ(e2e::strip_stamps(p.err()), "STDERR: " + c.expected_err) << p.err();
  }
}

// The unit as installed, with ExecStart pointed at this prefix, must pass
// systemd's own checker without a warning and keep its sandbox.
TEST_F(Installed, ServiceUnitPassesSystemdVerify) {
  if (!e2e::on_path("systemd-analyze"))
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd); unit not checked";
  std::string unit = e2e::read_file(at("share/tolvek/tolvek.service"));
  ASSERT_NE(unit.find("\nExecStart=" + at("bin/tolvek") + " "), std::string::npos) << unit;
  ASSERT_NE(unit.find("\nKillSignal=SIGINT\n"), std::string::npos)
      << "a stop must be an interrupt, or the final dump is lost";
  work.write("tolvek.service", unit);

  // Its Documentation= names the manual page, which verify looks up.
  auto verify = e2e::run_tool({"systemd-analyze", "verify", work.file("tolvek.service")},
                              work.path(), 60, {"MANPATH=" + at("share/man")});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.err, "");
  // Exposure in tenths: 20 is systemd's "OK" band at 2.0.
  auto security = e2e::run_tool({"systemd-analyze", "security", "--offline=yes", "--threshold=20",
                                 work.file("tolvek.service")},
                                work.path());
  EXPECT_EQ(security.status, 0) << security.out << security.err;
}

}  // namespace
