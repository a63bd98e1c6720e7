// What the operator is told to paste must work: the lines that `make run`
// prints, and the firewall example that docs/operations.md quotes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = TOLVEK_SOURCE_DIR;
const std::string kBuildDir = fs::path(TOLVEK_BINARY).parent_path().string();

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string joined_version() {
  std::string v;
  for (char c : slurp(kSourceDir + "/release_version.txt"))
    if (c != '\n' && c != '\r') v += c;
  return v;
}

// scripts/run-demo.sh on a free port and in a temporary folder; its printed
// lines, pasted into a shell somewhere else, give the documented replies.
TEST(DemoLines, WorkWhenPastedIntoAShell) {
  e2e::TempDir work;
  const std::string demo = work.file("demo");
  fs::create_directory(demo);
  // Generous, so that a loaded test machine does not time the handshakes out.
  std::ofstream(demo + "/tolvek.cfg") << "{\"sockettimeout\": 2}\n";
  int port = e2e::free_port();
  e2e::Process server({kBuildDir}, work.path(),
                      {"TOLVEK_DEMO_PORT=" + std::to_string(port), "TOLVEK_DEMO_DIR=" + demo},
                      kSourceDir + "/scripts/run-demo.sh");
  ASSERT_TRUE(server.wait_listening(port, 60)) << server.out() << server.err();

  std::istringstream printed(server.out());
  std::string line, script;
  bool in_lines = false;
  while (std::getline(printed, line)) {
    if (line.rfind("Try, ", 0) == 0)
      in_lines = true;
    else if (in_lines && line.rfind("  ", 0) == 0)
      script += line.substr(2) + "\n";
    else
      in_lines = false;
  }
  ASSERT_NE(script.find("curl "), std::string::npos) << server.out();

  // Run where nothing of the demo lies, as a paste in a new terminal would.
  e2e::TempDir elsewhere;
  elsewhere.write("lines.sh", "set -e\n" + script);
  auto run = e2e::run_tool({"bash", elsewhere.file("lines.sh")}, elsewhere.path());
  EXPECT_EQ(run.status, 0) << script << run.err;
  EXPECT_EQ(run.out, "{\"couchdb\":\"Welcome\",\"version\":\"" + joined_version() +
                         "\"}\n"
                         "{\"ok\":true,\"db_name\":\"c1\",\"rev\":\"1\"}\n"
                         "{\"total_rows\":1,\"rows\":[{\"tkid\":\"c1\",\"_rev\":\"1\",\"doc\":{"
                         "\"node\":\"m1\"}}]}\n")
      << script;
  EXPECT_EQ(server.interrupt(), 0);
}

// Checks a ruleset with `nft -c`: in a network namespace of its own when
// one can be made (no privilege needed), else directly.  Returns the result,
// or an empty reason to skip in `why`.
e2e::ExitResult nft_check(const std::string& file, const std::string& cwd, std::string& why) {
  std::vector<std::vector<std::string>> ways;
  if (e2e::on_path("unshare")) ways.push_back({"unshare", "-rn", "nft", "-c", "-f", file});
  ways.push_back({"nft", "-c", "-f", file});
  e2e::ExitResult r;
  for (const auto& way : ways) {
    r = e2e::run_tool(way, cwd);
    bool refused = r.err.find("Operation not permitted") != std::string::npos ||
                   r.err.find("Permission denied") != std::string::npos ||
                   r.err.find("Protocol not supported") != std::string::npos ||
                   (way[0] == "unshare" && r.err.find("unshare: ") != std::string::npos);
    if (!refused) return r;
    why = r.err;
  }
  r.status = -1;
  return r;
}

TEST(FirewallExample, IsQuotedInTheGuideAndValidForNft) {
  const std::string ruleset = slurp(kSourceDir + "/deploy/tolvek.nft");
  ASSERT_NE(ruleset.find("ct count over"), std::string::npos);
  // The guide shows the file itself.
  EXPECT_NE(slurp(kSourceDir + "/docs/operations.md").find("```\n" + ruleset + "```\n"),
            std::string::npos)
      << "docs/operations.md does not quote deploy/tolvek.nft as it stands";

  if (!e2e::on_path("nft")) GTEST_SKIP() << "nft is not installed (Debian package nftables)";
  e2e::TempDir work;
  std::string why;
  auto check = nft_check(kSourceDir + "/deploy/tolvek.nft", work.path(), why);
  if (check.status == -1) GTEST_SKIP() << "nft cannot run here: " << why;
  EXPECT_EQ(check.status, 0) << check.err;
  // And the check does catch a fault.
  work.write("broken.nft",
             ruleset + "table inet tolvek { chain input { tcp dport 8443 acept } }\n");
  EXPECT_NE(nft_check(work.file("broken.nft"), work.path(), why).status, 0);
}

}  // namespace
