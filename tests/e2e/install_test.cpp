// The installed layout: `cmake --install` of the build that made the binary
// under test, into a temporary prefix, then the installed program started
// through its bin/ link, the example configuration and the systemd unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuildDir = fs::path(TOLVEK_BINARY).parent_path().string();
const std::string kSourceDir = TOLVEK_SOURCE_DIR;
// The path that the unit's ExecStart names for a /usr/local install.
const std::string kUnitProgram = "/usr/local/bin/tolvek";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// First line of `text`, without its line feed.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Runs a tool found through PATH (bounded); output files stay in `cwd`.
e2e::ExitResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
                         double seconds = 60) {
  e2e::Process p(args, cwd, {}, "/usr/bin/env");
  e2e::ExitResult r;
  r.status = p.wait_exit(seconds);
  r.out = p.out();
  r.err = p.err();
  return r;
}

bool on_path(const std::string& tool) {
  std::istringstream path(getenv("PATH") ? getenv("PATH") : "");
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

// Installs the build into <tmp>/prefix once per test.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = fs::weakly_canonical(work.path()).string() + "/prefix";
    auto r = run_tool({"cmake", "--install", kBuildDir, "--prefix", prefix}, work.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  std::string at(const std::string& rel) const { return prefix + "/" + rel; }

  e2e::TempDir work;
  std::string prefix;
};

TEST_F(Installed, LayoutHasProgramVersionLinkAndDeployFiles) {
  EXPECT_EQ(access(at("lib/tolvek/tolvek").c_str(), X_OK), 0);
  EXPECT_EQ(slurp(at("lib/tolvek/release_version.txt")), slurp(kBuildDir + "/release_version.txt"));
  ASSERT_TRUE(fs::is_symlink(at("bin/tolvek")));
  // Relative, so the tree still works when DESTDIR staging moves it.
  EXPECT_EQ(fs::read_symlink(at("bin/tolvek")).string(), "../lib/tolvek/tolvek");
  for (std::string f : {"tolvek.service", "tolvek.cfg.example"}) {
    ASSERT_TRUE(fs::is_regular_file(at("share/tolvek/" + f))) << f;
    EXPECT_EQ(slurp(at("share/tolvek/" + f)), slurp(kSourceDir + "/deploy/" + f)) << f;
  }
}

TEST_F(Installed, ProgramStartedThroughTheLinkFindsItsDirectoryAndVersion) {
  const std::string version = slurp(at("lib/tolvek/release_version.txt"));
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
  if (!on_path("systemd-analyze"))
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd); unit not checked";
  std::string unit = slurp(at("share/tolvek/tolvek.service"));
  ASSERT_NE(unit.find("\nExecStart=" + kUnitProgram + " "), std::string::npos) << unit;
  ASSERT_NE(unit.find("\nKillSignal=SIGINT\n"), std::string::npos)
      << "a stop must be an interrupt, or the final dump is lost";
  std::string local = unit;
  for (std::size_t p; (p = local.find(kUnitProgram)) != std::string::npos;)
    local.replace(p, kUnitProgram.size(), at("bin/tolvek"));
  work.write("tolvek.service", local);

  auto verify = run_tool({"systemd-analyze", "verify", work.file("tolvek.service")}, work.path());
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.err, "");
  // Exposure in tenths: 20 is systemd's "OK" band at 2.0.
  auto security = run_tool({"systemd-analyze", "security", "--offline=yes", "--threshold=20",
                            work.file("tolvek.service")},
                           work.path());
  EXPECT_EQ(security.status, 0) << security.out << security.err;
}

}  // namespace
