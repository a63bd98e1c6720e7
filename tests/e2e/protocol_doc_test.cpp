// Keeps docs/protocol.md true: every `console` block there is a list of
// `$ <command>` lines, each followed by the output it gives.  The commands
// run, in document order, against the real program over mutual TLS with
// certificates made by scripts/make-certs.sh, and their output must be the
// documented one, except for the Date values.  Every `python` and `js` block
// is a client program whose first line, a comment, begins with its file
// name; it is saved under that name beside the certificates, where the
// commands run.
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

struct ClientFile {
  int line = 0;  // of the opening fence
  std::string name;
  std::string text;
};

struct Doc {
  std::vector<Example> examples;
  std::vector<ClientFile> files;
};

// The file name, ending in `extension`, that begins `first_line` after the
// comment marker, up to a colon or blank; empty when there is none.
std::string client_file_name(const std::string& first_line, const std::string& comment,
                             const std::string& extension) {
  if (first_line.rfind(comment + " ", 0) != 0) return "";
  const std::string rest = first_line.substr(comment.size() + 1);
  const std::string name = rest.substr(0, rest.find_first_of(": "));
  const bool named = name.size() > extension.size() &&
                     name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
  return named && name.find('/') == std::string::npos ? name : "";
}

Doc read_doc(const std::string& path) {
  std::ifstream in(path);
  Doc doc;
  std::string line;
  enum { kText, kConsole, kClient } block = kText;
  std::string comment, extension;  // of the client block being read
  for (int n = 1; std::getline(in, line); ++n) {
    if (block == kText) {
      if (line == "```console") {
        block = kConsole;
      } else if (line == "```python" || line == "```js") {
        block = kClient;
        const bool python = line == "```python";
        comment = python ? "#" : "//";
        extension = python ? ".py" : ".js";
        doc.files.push_back({n, "", ""});
      }
      continue;
    }
    if (line == "```") {
      if (block == kClient && doc.files.back().name.empty())
        ADD_FAILURE() << path << ":" << doc.files.back().line
                      << ": a client block must begin with a comment naming its file";
      block = kText;
    } else if (block == kClient) {
      ClientFile& file = doc.files.back();
      if (file.text.empty()) file.name = client_file_name(line, comment, extension);
      file.text += line + "\n";
    } else if (line.rfind("$ ", 0) == 0) {
      doc.examples.push_back({n, line.substr(2), ""});
      while (!doc.examples.back().command.empty() && doc.examples.back().command.back() == '\\' &&
             std::getline(in, line)) {
        ++n;
        doc.examples.back().command += "\n" + line;
      }
    } else if (doc.examples.empty()) {
      ADD_FAILURE() << path << ":" << n << ": output before the first command";
    } else {
      doc.examples.back().expected += line + "\n";
    }
  }
  return doc;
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
  const std::vector<Example> examples = read_doc(kDoc).examples;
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

// A client shown in the document but never run could rot unseen.
TEST(ProtocolDoc, ShowsPythonAndNodeClientsThatTheExamplesRun) {
  const Doc doc = read_doc(kDoc);
  for (const std::string tool : {"python3 ", "node "}) {
    bool found = false;
    for (const auto& e : doc.examples) found |= e.command.rfind(tool, 0) == 0;
    EXPECT_TRUE(found) << "no example in protocol.md runs " << tool;
  }
  for (const auto& file : doc.files) {
    bool run = false;
    for (const auto& e : doc.examples)
      run |= e.command.find(" " + file.name + " ") != std::string::npos;
    EXPECT_TRUE(run) << "protocol.md:" << file.line << ": no example runs " << file.name;
  }
}

TEST(ProtocolDoc, ExamplesGiveTheDocumentedReplies) {
  const Doc doc = read_doc(kDoc);
  const std::vector<Example>& examples = doc.examples;
  ASSERT_FALSE(examples.empty()) << "no ```console blocks in " << kDoc;

  // The program beside a version file that says what the examples show.
  e2e::TempDir dir;
  fs::create_directory(dir.file("bin"));
  fs::copy_file(TOLVEK_BINARY, dir.file("bin/tolvek"));
  dir.write("bin/release_version.txt", kDocVersion + "\n");

  const std::string certs = dir.file("certs");
  e2e::Process make_certs({kMakeCerts, certs}, dir.path(), {}, "/bin/bash");
  ASSERT_EQ(make_certs.wait_exit(60), 0) << make_certs.err();
  for (const auto& file : doc.files)
    if (!file.name.empty()) dir.write("certs/" + file.name, file.text);

  const int port = e2e::free_port();
  e2e::Process server({"-p", std::to_string(port), "-cfg", dir.file("none.cfg"), "--sockettimeout",
                       kTestSocketTimeout},
                      certs, {}, dir.file("bin/tolvek"));
  ASSERT_TRUE(server.wait_listening(port)) << server.err();

  // One shell for all examples, in order, as a reader would paste them.
  std::string script = "exec 2>&1\n";
  for (const std::string tool : {"curl", "python3", "node"})
    script +=
        "command -v " + tool + " >/dev/null || { echo '" + tool + " is not installed'; exit 3; }\n";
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
