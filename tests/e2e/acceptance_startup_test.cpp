// Start-up as a stranger sees it: the exact bytes of the first lines, the
// settings that the banner reveals, the help at fixed widths, the version
// file, configuration faults and the log file's roll-over at its size limit.
// Each case runs the real binary in its own directory and ends quickly: TLS
// cases stop at the missing certificate, plain ones at an occupied port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// The first stdout line expected from runs of the shared binary, built from the directory that
// holds TOLVEK_BINARY; a binary at /b/tolvek gives "scriptpath: /b\n". The version tests copy the
// binary elsewhere and build this line from that directory instead.
const std::string kScriptpath =
    "scriptpath: " + fs::path(TOLVEK_BINARY).parent_path().string() + "\n";
// The log roll-over limit in bytes (1 MiB, as the help text states); the log test sizes each
// prefilled file against it.
constexpr std::size_t kLogLimit = 1048576;

// A listening socket on "::" that makes the binary's listener fail, so a
// plain-HTTP start ends right after its banner.
class HeldPort {
 public:
  // sin6_port is still zero from value-initialisation, so bind lets the kernel pick a free port,
  // and getsockname reads the chosen port back into the same struct. Any failing step throws,
  // which ends the test that built the object.
  HeldPort() {
    fd_ = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    // getsockname treats len as in/out, so it must start at the full size of the address struct.
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot hold a port");
    // The port arrives in network byte order; ntohs turns it into the number that is written into
    // configs and arguments.
    port_ = ntohs(a.sin6_port);
  }
  // Closing the socket frees the port when the object leaves scope, so each loop iteration in the
  // tests below holds its own port.
  ~HeldPort() { close(fd_); }
  int port() const { return port_; }
  // Decimal text of the port, for splicing into config files, arguments and expected banners.
  std::string text() const { return std::to_string(port_); }

 private:
  // Stays -1 until socket() returns; the constructor does not check that return value on its own.
  int fd_ = -1;
  int port_ = 0;
};

// The expected start line once stamps are stripped: ":::" is the "::" address followed by the port
// separator. For port "8443" it gives "Selvane START - :::8443  Version:1.0.0\n", with two blanks
// before "Version:".
std::string banner(const std::string& port) {
  return "Selvane START - :::" + port + "  Version:1.0.0\n";
}
// The location is shown exactly as given, so a relative path such as "my.pem" stays relative in
// the message.
std::string cert_missing(const std::string& where) {
  return "ERROR:  No cert.pem file found.  See command help.  Expected file location:  " + where +
         "\n";
}

// --------------------------------------------------------------- configuration

// Faults in the configuration file: exit status 1, stdout holds only the
// scriptpath line, stderr exactly one unstamped line that names the position.
TEST(AcceptanceConfig, FaultsEndWithOneUnstampedLine) {
  struct Case {
    std::string name, content, err_has;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}", "line 1 column 1 (char 0)"},
      {"empty file", "", "line 1 column 1 (char 0)"},
      {"only white space", "  \n ", "line 2 column 2 (char 4)"},
      {"double comma", "{\n  \"port\": 1,,\n}", "line 2 column 13 (char 14)"},
      {"data after the value", "{} x", "line 1 column 4 (char 3)"},
      // Columns and offsets count characters, not bytes.
      {"fault after two-byte characters", "{\"a\":\n \"\xC3\xA9\xC3\xA9\" x}",
       "line 2 column 7 (char 12)"},
      {"undecodable byte", "{\"a\": \"\xFF\"}", "Error:  "},
      {"a number", "5", "Error:  "},
      {"true", "true", "Error:  "},
      {"false", "false", "Error:  "},
      {"null", "null", "Error:  "},
      {"a non-empty text", "\"x\"", "Error:  "},
  };
  // Each case gets a fresh directory, so no config file from one case is seen by the next.
  for (const auto& c : cases) {
    e2e::TempDir dir;
    dir.write("c.json", c.content);
    // "c.json" is relative, so it is resolved against the case's directory, which is the run's
    // working directory.
    auto r = e2e::run({"-cfg", "c.json"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, kScriptpath) << c.name;
    // Exactly one newline means exactly one line; the full stderr is printed when the count is
    // wrong.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << "\n" << r.err;
    // rfind with position 0 returns 0 only when the text starts with the prefix; starting with
    // "Error:  " rather than a bracketed stamp is what makes the line unstamped.
    EXPECT_EQ(r.err.rfind("Error:  ", 0), 0u) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << "\n" << r.err;
  }
}

// The trailing slash in "etc/cfg/" must reappear in the message unchanged.
TEST(AcceptanceConfig, DirectoryGivesTheExactMessageWithThePathAsGiven) {
  e2e::TempDir dir;
  fs::create_directories(dir.file("etc/cfg"));
  auto r = e2e::run({"-cfg", "etc/cfg/"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kScriptpath);
  EXPECT_EQ(r.err, "Error:  could not read config file: etc/cfg/\n");
}

// The banner, the FIPS line and the certificate message show the final
// settings.  "<held>" in a text stands for a port already taken.
TEST(AcceptanceConfig, PrecedenceShowsInBannerAndTlsLines) {
  // config, args and banner_port may contain "<held>", which is replaced by the case's held port;
  // tls picks which ending is expected, and cert_where is only read when tls is true.
  struct Case {
    std::string name, config;
    std::vector<std::string> args;
    std::string banner_port;  // "<held>" or a number
    bool tls;
    std::string cert_where;  // with TLS on: the location in the message
  } cases[] = {
      {"defaults", "", {}, "8443", true, "cert.pem"},
      {"port 0 is the default", "{\"port\": 0}", {}, "8443", true, "cert.pem"},
      {"port 0.0 is the default", "{\"port\": 0.0}", {}, "8443", true, "cert.pem"},
      {"port -0 is the default", "{\"port\": -0}", {}, "8443", true, "cert.pem"},
      {"port null is the default", "{\"port\": null}", {}, "8443", true, "cert.pem"},
      {"port false is the default", "{\"port\": false}", {}, "8443", true, "cert.pem"},
      {"last of a repeated name", "{\"port\": 5, \"port\": 7}", {}, "7", true, "cert.pem"},
      {"array of pairs", "[[\"port\", 9999]]", {}, "9999", true, "cert.pem"},
      {"empty array", "[]", {}, "8443", true, "cert.pem"},
      {"empty text", "\"\"", {}, "8443", true, "cert.pem"},
      {"ssl 1", "{\"ssl\": 1}", {}, "8443", true, "cert.pem"},
      {"ssl 1.0", "{\"ssl\": 1.0}", {}, "8443", true, "cert.pem"},
      {"ssl 10e-1", "{\"ssl\": 10e-1}", {}, "8443", true, "cert.pem"},
      {"-p 0 keeps the configured port", "{\"port\": 77}", {"-p", "0"}, "77", true, "cert.pem"},
      {"-p -0 keeps the configured port", "{\"port\": 77}", {"-p", "-0"}, "77", true, "cert.pem"},
      {"-p +00 keeps the configured port", "{\"port\": 77}", {"-p", "+00"}, "77", true, "cert.pem"},
      {"-p with sign and blanks", "", {"-p", " +044 "}, "44", true, "cert.pem"},
      {"-p attached", "", {"-p444"}, "444", true, "cert.pem"},
      {"-p -5 is a value", "", {"-p", "-5"}, "-5", true, "cert.pem"},
      {"configured cert, relative", "{\"cert\": \"my.pem\"}", {}, "8443", true, "my.pem"},
      {"-c wins", "{\"cert\": \"my.pem\"}", {"-c", "cl.pem"}, "8443", true, "cl.pem"},
      {"-c empty is absent", "{\"cert\": \"my.pem\"}", {"-c", ""}, "8443", true, "my.pem"},
      {"-cax is -c ax", "", {"-cax"}, "8443", true, "ax"},
      {"ssl text true is off", "{\"ssl\": \"true\", \"port\": <held>}", {}, "<held>", false, ""},
      {"ssl 2 is off", "{\"ssl\": 2, \"port\": <held>}", {}, "<held>", false, ""},
      {"ssl false cannot be undone", "{\"ssl\": false}", {"-p", "<held>"}, "<held>", false, ""},
      {"-n keeps a configured port", "{\"port\": <held>}", {"-n"}, "<held>", false, ""},
      {"--n abbreviates --nossl", "{\"port\": <held>}", {"--n"}, "<held>", false, ""},
  };
  // Replaces every "<held>" (6 characters) with the port text, searching again from the start
  // after each replacement. With port 40000, "{\"port\": <held>}" becomes "{\"port\": 40000}".
  auto held_in = [](std::string s, const std::string& port) {
    for (auto at = s.find("<held>"); at != std::string::npos; at = s.find("<held>"))
      s.replace(at, 6, port);
    return s;
  };
  // A port is held for every case, even TLS ones that stop at the certificate before listening, so
  // "<held>" always has a value to take.
  for (const auto& c : cases) {
    HeldPort held;
    e2e::TempDir dir;
    // With an empty config no file is written, so "-cfg c.json" names a file that is absent; the
    // "defaults" case shows that this still reaches the banner.
    if (!c.config.empty()) dir.write("c.json", held_in(c.config, held.text()));
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(held_in(a, held.text()));
    // The config option is appended after the case's own arguments, so every case's command line
    // ends with it.
    args.push_back("-cfg");
    args.push_back("c.json");
    auto r = e2e::run(args, dir.path());
    const std::string port = held_in(c.banner_port, held.text());
    // Both endings are failures: TLS runs stop at the missing certificate, plain runs at the
    // occupied port.
    EXPECT_NE(r.status, 0) << c.name;
    // ASSERT rather than EXPECT, because the substr calls below assume the prefix is there.
    ASSERT_EQ(r.out.rfind(kScriptpath, 0), 0u) << c.name;
    // Everything after the scriptpath line must carry a stamp; strip_stamps removes the stamps so
    // the text can be compared exactly.
    std::string lines = e2e::strip_stamps(r.out.substr(kScriptpath.size()));
    EXPECT_TRUE(e2e::all_lines_stamped(r.out.substr(kScriptpath.size()))) << c.name;
    EXPECT_TRUE(e2e::all_lines_stamped(r.err)) << c.name << "\n" << r.err;
    // A TLS start prints the banner and the FIPS line, then exits 1 with exactly one stderr line
    // naming the certificate location.
    if (c.tls) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(lines, banner(port) + "FIPS_mode(): 0\n") << c.name;
      EXPECT_EQ(e2e::strip_stamps(r.err), "STDERR: " + cert_missing(c.cert_where)) << c.name;
    } else {
      // A plain start prints only the banner; the stderr report of the occupied port is checked
      // just for its "STDERR: " prefix, not its wording.
      EXPECT_EQ(lines, banner(port)) << c.name;
      EXPECT_EQ(e2e::strip_stamps(r.err).rfind("STDERR: ", 0), 0u) << c.name << "\n" << r.err;
    }
  }
}

// Certificate and CA paths are checked for being usable files, and the first failing check names
// the path as it was given.
TEST(AcceptanceConfig, MissingCaBundleAndSymlinkedCertificate) {
  e2e::TempDir dir;
  dir.write("real.pem", "x");
  // link.pem resolves to a real file, so the certificate check passes and the run goes on to fail
  // on the missing CA bundle; the dangling link and the directory both count as a missing
  // certificate.
  fs::create_symlink("real.pem", dir.file("link.pem"));
  fs::create_symlink("nowhere.pem", dir.file("dangling.pem"));
  fs::create_directory(dir.file("adir"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-c", "link.pem", "-ca", "sub/ca.pem"},
       "ERROR:  No cacert.pem file found.  See command help.  Expected file location:  "
       "sub/ca.pem\n"},
      {{"-c", "dangling.pem"}, cert_missing("dangling.pem")},
      {{"-c", "adir"}, cert_missing("adir")},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // "none" names no file in the directory, so every setting other than the given options keeps
    // its default, and the banner shows port 8443.
    args.insert(args.end(), {"-cfg", "none"});
    auto r = e2e::run(args, dir.path());
    EXPECT_EQ(r.status, 1) << c.err;
    // The FIPS line is printed before the certificate checks, so it appears even when they fail.
    EXPECT_EQ(e2e::strip_stamps(r.out), kScriptpath + banner("8443") + "FIPS_mode(): 0\n");
    EXPECT_EQ(e2e::strip_stamps(r.err), "STDERR: " + c.err);
  }
}

// ------------------------------------------------------------------- version

TEST(AcceptanceVersion, LineBreaksAndDockerMarkerKinds) {
  // file is the content of release_version.txt, docker the kind of entry created under that name
  // (empty for none), version the text expected after "Version:". The file's lines are joined with
  // their breaks removed and blanks kept: "1.2\r\n7\r\n" gives "1.27". An existing marker of any
  // kind adds "-c", but a dangling link does not.
  struct Case {
    std::string name, file, docker;  // docker: "", file, dir, fifo, link, dangling
    std::string version;
  } cases[] = {
      {"LF lines", "1.2\n7\n", "", "1.27"},
      {"CRLF lines and a file marker", "1.2\r\n7\r\n", "file", "1.27-c"},
      {"lone CR and a directory marker", "1.2\r7\r", "dir", "1.27-c"},
      {"blanks stay", "a b \n\n\n", "", "a b "},
      {"empty file", "", "", ""},
      {"fifo marker", "x", "fifo", "x-c"},
      {"link to a directory", "x", "link", "x-c"},
      {"dangling link is no marker", "x", "dangling", "x"},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    // The binary is copied so that its own directory, which holds the version file and the marker,
    // is the case's temporary directory.
    fs::copy_file(TOLVEK_BINARY, dir.file("tolvek"));
    dir.write("release_version.txt", c.file);
    if (c.docker == "file") dir.write("docker", "");
    if (c.docker == "dir") fs::create_directory(dir.file("docker"));
    // mkfifo makes a named pipe with mode 0644; the case expects it to count as a present marker
    // like a file.
    if (c.docker == "fifo") mkfifo(dir.file("docker").c_str(), 0644);
    if (c.docker == "link") {
      fs::create_directory(dir.file("target"));
      fs::create_symlink("target", dir.file("docker"));
    }
    if (c.docker == "dangling") fs::create_symlink("nowhere", dir.file("docker"));
    HeldPort held;
    // -n with the held port makes the run end right after the banner with status 1; the fourth
    // argument runs the copied binary instead of the shared one.
    e2e::Process p({"-n", "-cfg", "none", "-p", held.text()}, dir.path(), {}, dir.file("tolvek"));
    EXPECT_EQ(p.wait_exit(), 1) << c.name;
    // The expected scriptpath is the canonical form of the directory, so a temporary path reached
    // through symlinks still compares equal.
    const std::string real_dir = fs::canonical(dir.path()).string();
    EXPECT_EQ(e2e::strip_stamps(p.out()), "scriptpath: " + real_dir + "\nSelvane START - :::" +
                                              held.text() + "  Version:" + c.version + "\n")
        << c.name;
  }
}

// Without release_version.txt beside the binary, the run stops after the scriptpath line even with
// -h: nonzero status, and an unstamped stderr that names the file.
TEST(AcceptanceVersion, MissingFileEndsAfterScriptpathEvenWithHelp) {
  e2e::TempDir dir;
  fs::copy_file(TOLVEK_BINARY, dir.file("tolvek"));
  e2e::Process p({"-h"}, dir.path(), {}, dir.file("tolvek"));
  EXPECT_NE(p.wait_exit(), 0);
  EXPECT_EQ(p.out(), "scriptpath: " + fs::canonical(dir.path()).string() + "\n");
  EXPECT_NE(p.err().find("release_version.txt"), std::string::npos) << p.err();
  EXPECT_NE(p.err().substr(0, 1), "[");
}

// ---------------------------------------------------------------------- help

const std::string kHelp78 =
    "usage: tolvek [-h] [-l [logfile]] [-p PORT] [-c cert.pem] [-ca cacert.pem]\n"
    "              [-cfg tolvek.cfg] [-n]\n"
    "\n"
    "Selvane, version=1.0.0\n"
    "\n"
    "optional arguments:\n"
    "  -h, --help            show this help message and exit\n"
    "  -l [logfile], --logrotate [logfile]\n"
    "                        log the server output to logfile instead of to stdout\n"
    "  -p PORT, --port PORT  override default listening port (SSL=8443, NoSSL=8080)\n"
    "  -c cert.pem, --cert cert.pem\n"
    "                        override server certificate to be sent to clients\n"
    "  -ca cacert.pem, --cacert cacert.pem\n"
    "                        override CA bundle to be used for client validation\n"
    "  -cfg tolvek.cfg, --config tolvek.cfg\n"
    "                        specify configuration file location\n"
    "  -n, --nossl           no HTTPS/SSL support, HTTP only\n"
    "\n"
    "Server logs are written to stdout by default, unless the --logrotate option is\n"
    "used. Logs are then written to the optional logfile, if specified, otherwise\n"
    "to the default location of /var/log/tolvek/tolvek.log. Five log files are kept\n"
    "in the log rotation, with a maximum size of 1MiB each. If the file,\n"
    "cacert.pem, exists in the current directory, it will be used to define a\n"
    "Certificate Authority bundle for validation of incoming client certificates.\n"
    "If the file, cert.pem, exists in the current directory, it will be used to\n"
    "define the server certificate to be sent to connecting clients.\n";

// The same help text wrapped for a narrower terminal, expected when COLUMNS is 52; unset, 80,
// non-numeric or zero COLUMNS all give the 78-column text.
const std::string kHelp50 =
    "usage: tolvek [-h] [-l [logfile]] [-p PORT]\n"
    "              [-c cert.pem] [-ca cacert.pem]\n"
    "              [-cfg tolvek.cfg] [-n]\n"
    "\n"
    "Selvane, version=1.0.0\n"
    "\n"
    "optional arguments:\n"
    "  -h, --help            show this help message and\n"
    "                        exit\n"
    "  -l [logfile], --logrotate [logfile]\n"
    "                        log the server output to\n"
    "                        logfile instead of to\n"
    "                        stdout\n"
    "  -p PORT, --port PORT  override default listening\n"
    "                        port (SSL=8443,\n"
    "                        NoSSL=8080)\n"
    "  -c cert.pem, --cert cert.pem\n"
    "                        override server\n"
    "                        certificate to be sent to\n"
    "                        clients\n"
    "  -ca cacert.pem, --cacert cacert.pem\n"
    "                        override CA bundle to be\n"
    "                        used for client validation\n"
    "  -cfg tolvek.cfg, --config tolvek.cfg\n"
    "                        specify configuration file\n"
    "                        location\n"
    "  -n, --nossl           no HTTPS/SSL support, HTTP\n"
    "                        only\n"
    "\n"
    "Server logs are written to stdout by default,\n"
    "unless the --logrotate option is used. Logs are\n"
    "then written to the optional logfile, if\n"
    "specified, otherwise to the default location of\n"
    "/var/log/tolvek/tolvek.log. Five log files are\n"
    "kept in the log rotation, with a maximum size of\n"
    "1MiB each. If the file, cacert.pem, exists in the\n"
    "current directory, it will be used to define a\n"
    "Certificate Authority bundle for validation of\n"
    "incoming client certificates. If the file,\n"
    "cert.pem, exists in the current directory, it will\n"
    "be used to define the server certificate to be\n"
    "sent to connecting clients.\n";

TEST(AcceptanceHelp, ExactTextAtFixedWidths) {
  std::string wide = kHelp78;
  wide.replace(wide.find("\n              [-cfg"), 15, " ");
  struct Case {
    std::vector<std::string> args, env;
    std::string help;
  } cases[] = {
      {{"-h"}, {}, kHelp78},
      {{"--help"}, {"COLUMNS=80"}, kHelp78},
      {{"-nh"}, {"COLUMNS=abc"}, kHelp78},
      {{"--he", "--so", "0.5", "-cfg", "broken.cfg"}, {"COLUMNS=0"}, kHelp78},
      {{"-h"}, {"COLUMNS=52"}, kHelp50},
  };
  // "-nh" bundles -n with -h, "--he" and "--so" are accepted abbreviations, and the broken config
  // is not reported, which shows help exits before the config is read.
  for (const auto& c : cases) {
    e2e::TempDir dir;
    // The unparsable "{" is written in every case, but only the case that names broken.cfg could
    // read it.
    dir.write("broken.cfg", "{");
    auto r = e2e::run(c.args, dir.path(), c.env);
    // Help exits with status 0 and writes nothing to stderr.
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, kScriptpath + c.help) << c.args[0];
    EXPECT_EQ(r.err, "");
  }
  // Running from "/" shows that scriptpath depends on the binary's location, not the working
  // directory; at 200 columns the whole usage fits on one line, and only the text up to the first
  // blank line is compared.
  auto r = e2e::run({"-h"}, "/", {"COLUMNS=200"});
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")),
            kScriptpath +
                "usage: tolvek [-h] [-l [logfile]] [-p PORT] [-c cert.pem] "
                "[-ca cacert.pem] [-cfg tolvek.cfg] [-n]");
}

// Argument errors exit 2 even when -h is present: stdout holds only scriptpath, and stderr holds
// the two-line usage and then "tolvek: error: " with the message. "-c -n -h" fails because -n is
// taken as an option, not as the certificate value, and "-cf" is ambiguous while "-cax" earlier
// was -c with an attached value.
TEST(AcceptanceHelp, CommandLineErrorsWinOverHelp) {
  const std::string usage =
      "usage: tolvek [-h] [-l [logfile]] [-p PORT] [-c cert.pem] [-ca cacert.pem]\n"
      "              [-cfg tolvek.cfg] [-n]\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-h", "--foo", "-x", "foo"}, "unrecognized arguments: --foo -x foo"},
      {{"-h", "-p"}, "argument -p/--port: expected one argument"},
      {{"-c", "-n", "-h"}, "argument -c/--cert: expected one argument"},
      {{"-p", "1.5", "-h"}, "argument -p/--port: invalid int value: '1.5'"},
      {{"--sockettimeout", "x"}, "argument --sockettimeout: invalid float value: 'x'"},
      {{"--c", "-h"}, "ambiguous option: --c could match --cert, --cacert, --config"},
      {{"-cf", "x"}, "ambiguous option: -cf could match -c, -cfg"},
      {{"--nossl=1"}, "argument -n/--nossl: ignored explicit argument '1'"},
      {{"-nx"}, "argument -n/--nossl: ignored explicit argument 'x'"},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    auto r = e2e::run(c.args, dir.path());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, kScriptpath) << c.message;
    EXPECT_EQ(r.err, usage + "tolvek: error: " + c.message + "\n");
  }
}

// ------------------------------------------------------------------ log file

std::string read_file(const std::string& path) {
  // Binary mode keeps the bytes unchanged, so byte counts match the log limit; a file that cannot
  // be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A current file `short_by` bytes short of the limit and a start banner of
// `banner_len` characters: the banner rolls over exactly when it would reach
// the limit.  Old files move up one by one; a gap stays a gap.
TEST(AcceptanceLog, RollOverAtTheExactLimit) {
  // One held port serves all cases, so every plain run ends with the occupied-port report right
  // after its banner.
  HeldPort held;
  // Length of one stamped banner line: the length of a sample bracketed stamp plus two blanks,
  // which is 28, added to the banner. With a five-digit port the banner is 40 characters, so the
  // record is 68.
  const std::size_t record = strlen("[Wed Dec 16 22:29:22 2026]  ") + banner(held.text()).size();
  struct Case {
    std::string name;
    std::size_t short_by;
    // Each old file t.log.n is written holding the text of its own number, so a later read shows
    // which file it came from.
    std::vector<int> old_files;  // existing old files, each holding its number
    bool rolls;
    // Expected content of old file n after the run; t.log.1 is checked separately against the
    // prefill.
    std::vector<std::pair<int, std::string>> after;  // old file n -> content (other than .1)
  } cases[] = {
      {"record reaches the limit", record, {}, true, {}},
      {"record one byte under", record + 1, {}, false, {}},
      {"all five old files", 1, {1, 2, 3, 4, 5}, true, {{2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}}},
      {"gap at four", 1, {1, 2, 5}, true, {{2, "1"}, {3, "2"}, {5, "5"}}},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    // The prefill is kLogLimit - short_by bytes, ending in a newline. With short_by equal to a
    // 68-byte record, the file holds 1048508 bytes, and one more record reaches the limit exactly,
    // which triggers roll-over; one byte more of room keeps the banner in the old file.
    const std::string prefill = std::string(kLogLimit - c.short_by - 1, 'x') + "\n";
    dir.write("t.log", prefill);
    for (int n : c.old_files) dir.write("t.log." + std::to_string(n), std::to_string(n));
    auto r = e2e::run({"-n", "-p", held.text(), "-cfg", "none", "-l", "t.log"}, dir.path());
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_EQ(r.out, kScriptpath) << c.name;
    // With -l every line goes to the log file, so stdout holds only scriptpath and stderr stays
    // empty.
    EXPECT_EQ(r.err, "") << c.name;
    const std::string current = dir.read("t.log");
    const std::string banner_line = banner(held.text());
    if (c.rolls) {
      // On roll-over the old current file moves unchanged to t.log.1, and the banner starts the
      // new current file.
      EXPECT_EQ(read_file(dir.file("t.log.1")), prefill) << c.name;
      EXPECT_EQ(e2e::strip_stamps(current).rfind(banner_line, 0), 0u) << c.name;
    } else {
      // The banner filled the file to one byte under the limit; the report
      // of the occupied port then began the next file.
      const std::string first = read_file(dir.file("t.log.1"));
      // Banner appended to the prefill gives kLogLimit - 1 bytes, still under the limit; the port
      // report would pass it, so that report rolled over and began the new file.
      EXPECT_EQ(first.size(), kLogLimit - 1) << c.name;
      EXPECT_EQ(first.rfind(prefill, 0), 0u) << c.name;
      EXPECT_EQ(e2e::strip_stamps(first.substr(prefill.size())), banner_line) << c.name;
      EXPECT_EQ(e2e::strip_stamps(current).rfind("STDERR: Error:  ", 0), 0u) << current;
    }
    // Old files shift up by one (.1 to .2 and so on); with five files the old .5 content is gone,
    // and in the gap case .5 stays untouched because nothing moves into it.
    for (const auto& [n, content] : c.after)
      EXPECT_EQ(read_file(dir.file("t.log." + std::to_string(n))), content) << c.name << " " << n;
    // No sixth old file is created, which keeps at most five.
    EXPECT_FALSE(fs::exists(dir.file("t.log.6"))) << c.name;
    if (c.name == "gap at four") {
      EXPECT_FALSE(fs::exists(dir.file("t.log.4")));
    }
  }
}

// Trailing white space of every listed class leaves the file; characters that
// are not white space stay, and "%" is never a format.
TEST(AcceptanceLog, TrailingWhiteSpaceIsStrippedInTheFile) {
  e2e::TempDir dir;
  // A free port is used here because this test needs the server to listen and answer requests.
  int port = e2e::free_port();
  e2e::Process p({"-n", "-p", std::to_string(port), "-cfg", "none", "-l", "t.log"}, dir.path());
  // ASSERT stops the test if the server never listens, and shows its stderr.
  ASSERT_TRUE(p.wait_listening(port)) << p.err();
  struct Case {
    std::string path, logged_name;
  } cases[] = {
      {"a%09", "a"},
      {"b%E3%80%80", "b"},
      {"c%C2%85", "c"},
      {"d%C2%A0", "d"},
      {"e%25s%25d", "e%s%d"},
      {"f%20%20", "f"},
      {"g%1C%1F", "g"},
      {"h%0D", "h"},
      {"i%E2%80%A9%0B%0C", "i"},
      {"j%E2%80%8B", "j\xE2\x80\x8B"},  // a zero-width space is no white space
  };
  // Each percent-encoded path becomes a name in a "Database not found" log line: "f%20%20" decodes
  // to "f  " and must be logged as "f", while "e%25s%25d" decodes to "e%s%d" and is logged
  // literally.
  for (const auto& c : cases) e2e::exchange(port, "GET /" + c.path + "/ HTTP/1.0\r\n\r\n");
  // The run is expected to exit with status 0 after the interrupt.
  EXPECT_EQ(p.interrupt(), 0);
  EXPECT_EQ(p.out(), kScriptpath);
  // The log is read only after the process has ended, so every request's line is already in the
  // file.
  const std::string log = e2e::strip_stamps(dir.read("t.log"));
  // Each name must be followed directly by a newline, which shows its trailing white space was
  // removed before the line ended.
  for (const auto& c : cases)
    EXPECT_NE(log.find(" - Database not found: " + c.logged_name + "\n"), std::string::npos)
        << c.path << "\n"
        << log;
}

}  // namespace
