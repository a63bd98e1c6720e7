// The log file end to end: with -l all output goes into the file, stamped and
// stripped of trailing white space; the terminal sees only the first line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/harness.h"

namespace {

TEST(LogFile, AllOutputGoesToTheFileAndTheTerminalSeesOnlyScriptpath) {
  e2e::TempDir dir;
  int port = e2e::free_port();
  e2e::Process p({"-n", "-p", std::to_string(port), "-cfg", "none", "-l", "t.log"}, dir.path());
  ASSERT_TRUE(p.wait_listening(port)) << p.err();
  e2e::exchange(port, "GET /nosuch/ HTTP/1.0\r\n\r\n");
  e2e::exchange(port, "POST / HTTP/1.0\r\n\r\n");  // an error reply: two log lines
  EXPECT_EQ(p.interrupt(), 0);

  std::string out = p.out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(out.rfind("scriptpath: ", 0), 0u);
  EXPECT_EQ(p.err(), "");

  std::string log = dir.read("t.log");
  EXPECT_TRUE(e2e::all_lines_stamped(log)) << log;
  std::string plain = e2e::strip_stamps(log);
  const std::string port_s = std::to_string(port);
  for (const std::string& line :
       {"Selvane START - :::" + port_s + "  Version:1.0.0\n",
        std::string(" - Database not found: nosuch\n"),
        std::string(" - code 501, message Unsupported method ('POST')\n"),
        std::string("==========\n{\n    \"witness\": {}\n}\n==========\n"),
        "Selvane STOP  - :::" + port_s + "  Version:1.0.0\n"})
    EXPECT_NE(plain.find(line), std::string::npos) << line << "\n" << plain;
  // Trailing white space is stripped in the file: no line ends in a blank.
  EXPECT_EQ(log.find(" \n"), std::string::npos) << log;
}

TEST(LogFile, ConfiguredLogrotateTurnsTheFileOnAndAppends) {
  e2e::TempDir dir;
  dir.write("cfg", "{\"logrotate\": \"t.log\"}");
  dir.write("t.log", "earlier line\n");
  int port = e2e::free_port();
  e2e::Process p({"-n", "-p", std::to_string(port), "-cfg", "cfg"}, dir.path());
  ASSERT_TRUE(p.wait_listening(port)) << p.err();
  EXPECT_EQ(p.interrupt(), 0);
  std::string log = dir.read("t.log");
  EXPECT_EQ(log.rfind("earlier line\n[", 0), 0u) << log;
  EXPECT_NE(log.find("Selvane STOP  - "), std::string::npos);
}

TEST(LogFile, UnopenablePathEndsStartUpWithAStampedReport) {
  struct Case {
    std::string name, value;
  } cases[] = {{"missing directory", "nodir/t.log"}, {"a directory", "adir"}};
  for (const auto& c : cases) {
    e2e::TempDir dir;
    mkdir(dir.file("adir").c_str(), 0755);
    auto r = e2e::run({"-n", "-p", std::to_string(e2e::free_port()), "-cfg", "none", "-l", c.value},
                      dir.path());
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE(r.err.find("]  STDERR: "), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_TRUE(e2e::all_lines_stamped(r.err)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("nodir"))) << c.name;
    // Nothing after the redirection failed reached stdout but the first line.
    EXPECT_EQ(r.out.find("Selvane START"), std::string::npos) << r.out;
  }
}

TEST(LogFile, LogrotateThatIsNotTextEndsStartUp) {
  e2e::TempDir dir;
  dir.write("cfg", "{\"logrotate\": true}");
  auto r = e2e::run({"-n", "-p", std::to_string(e2e::free_port()), "-cfg", "cfg"}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("]  STDERR: "), std::string::npos) << r.err;
}

}  // namespace
