// Keeps docs/protocol.md true: every `console` block there is a list of
// `$ <command>` lines, each followed by the output it gives.  The commands
// run, in document order, against the real program over mutual TLS with
// certificates made by scripts/make-certs.sh, and their output must be the
// documented one, except for the Date values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kDoc = std::string(TOLVEK_SOURCE_DIR) + "/docs/protocol.md";
const std::string kMakeCerts = std::string(TOLVEK_SOURCE_DIR) + "/scripts/make-certs.sh";
// What the examples call the server, and the version they show.
const std::string kDocServer = "[::1]:8443";
const std::string kDocVersion = "1.0.0";
// Between two examples in the combined output; no reply contains it.
const std::string kSeparator = "@@tolvek-doc-example-end@@";
// Generous, so that a loaded test machine does not time the TLS handshakes out.
const std::string kTestSocketTimeout = "2";

struct Example {
  int line = 0;  // of the `$ ` line in the document
  std::string command;
  std::string expected;  // output lines, each ended by a line feed
};

std::vector<Example> read_examples(const std::string& path) {
  std::ifstream in(path);
  std::vector<Example> examples;
  std::string line;
  bool in_block = false;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!in_block) {
      in_block = line == "```console";
      continue;
    }
    if (line == "```") {
      in_block = false;
    } else if (line.rfind("$ ", 0) == 0) {
      examples.push_back({n, line.substr(2), ""});
      while (!examples.back().command.empty() && examples.back().command.back() == '\\' &&
             std::getline(in, line)) {
        ++n;
        examples.back().command += "\n" + line;
      }
    } else if (examples.empty()) {
      ADD_FAILURE() << path << ":" << n << ": output before the first command";
    } else {
      examples.back().expected += line + "\n";
    }
  }
  return examples;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
}

// Line ends as a terminal shows them, and every Date value alike.
std::string normalized(std::string text) {
  replace_all(text, "\r\n", "\n");
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    out += (line.rfind("Date: ", 0) == 0 ? "Date: <date>" : line) + "\n";
  if (!text.empty() && text.back() != '\n') out.pop_back();
  return out;
}

TEST(ProtocolDoc, CoversEveryRoute) {
  std::vector<Example> examples = read_examples(kDoc);
  // One documented reply of each kind, so no route loses its example.
  for (std::string reply :
       {"{\"couchdb\":\"Welcome\"", "{\"db_name\":", "HTTP/1.0 201 Created",
        "{\"error\":\"not_found\"", "{\"ok\":true,\"db_name\":", "{\"total_rows\":", "qdb dump: {",
        "Empty reply from server", "HTTP/1.0 501 "}) {
    bool found = false;
    for (const auto& e : examples) found |= e.expected.find(reply) != std::string::npos;
    EXPECT_TRUE(found) << "no example in protocol.md shows a reply with " << reply;
  }
}

TEST(ProtocolDoc, CurlExamplesGiveTheDocumentedReplies) {
  std::vector<Example> examples = read_examples(kDoc);
  ASSERT_FALSE(examples.empty()) << "no ```console blocks in " << kDoc;

  // The program beside a version file that says what the examples show.
  e2e::TempDir dir;
  fs::create_directory(dir.file("bin"));
  fs::copy_file(TOLVEK_BINARY, dir.file("bin/tolvek"));
  dir.write("bin/release_version.txt", kDocVersion + "\n");

  const std::string certs = dir.file("certs");
  e2e::Process make_certs({kMakeCerts, certs}, dir.path(), {}, "/bin/bash");
  ASSERT_EQ(make_certs.wait_exit(60), 0) << make_certs.err();

  const int port = e2e::free_port();
  e2e::Process server({"-p", std::to_string(port), "-cfg", dir.file("none.cfg"), "--sockettimeout",
                       kTestSocketTimeout},
                      certs, {}, dir.file("bin/tolvek"));
  ASSERT_TRUE(server.wait_listening(port)) << server.err();

  // One shell for all examples, in order, as a reader would paste them.
  std::string script =
      "exec 2>&1\n"
      "command -v curl >/dev/null || { echo 'curl is not installed'; exit 3; }\n";
  for (auto e : examples) {
    replace_all(e.command, kDocServer, "[::1]:" + std::to_string(port));
    script += e.command + "\nprintf '\\n%s\\n' '" + kSeparator + "'\n";
  }
  dir.write("examples.sh", script);
  e2e::Process shell({dir.file("examples.sh")}, certs, {}, "/bin/bash");
  ASSERT_EQ(shell.wait_exit(60), 0) << shell.out();

  std::string out = shell.out();
  std::size_t pos = 0;
  for (const auto& e : examples) {
    std::size_t end = out.find("\n" + kSeparator + "\n", pos);
    ASSERT_NE(end, std::string::npos) << "protocol.md:" << e.line << ": no output\n" << out;
    EXPECT_EQ(normalized(out.substr(pos, end - pos)), normalized(e.expected))
        << "protocol.md:" << e.line << ": " << e.command;
    pos = end + kSeparator.size() + 2;
  }
  EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
