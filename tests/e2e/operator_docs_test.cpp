// What the operator is told to paste must work: the lines that `make run`
// prints.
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

}  // namespace
