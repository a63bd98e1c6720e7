/*
 * Launches the binary under test as a child process whose stdout and stderr go to numbered files
 * in its working directory. It then polls those files, the child's exit status and a loopback port
 * in time-bounded loops, and kills the child with SIGKILL when a wait runs out. Once the child is
 * reaped, Process keeps its status in status_, so signal, interrupt and the destructor leave an
 * ended child alone. run and run_tool each wrap one Process for a whole run, exchange talks to a
 * listening server, and strip_stamps and all_lines_stamped read the timestamped log lines.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/loopback_client.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds since t0 as a double, for example 0.25 after 250 ms; every bounded loop here compares it
// with its limit.
double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// `text` as one word for sh: in single quotes, each quote in it as '\''.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  // For example, it's becomes 'it'\''s': close the quote, an escaped quote, then reopen.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// Binding port 0 lets the kernel pick a free port, and getsockname reads back which one it chose.
int free_port() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin6_port);
}

TempDir::TempDir() {
  // mkdtemp rewrites the six X characters in place, so the template must be a writable array.
  char tmpl[] = "/tmp/tolvek-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream(file(name), std::ios::binary) << content;
}

std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }

Process::Process(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::string>& env, const std::string& binary,
                 const std::string& stdin_path) {
  // The counter is shared by every Process, so two children started in the same cwd get separate
  // files, such as .stdout.1 and .stdout.2.
  static int counter = 0;
  ++counter;
  out_path_ = cwd + "/.stdout." + std::to_string(counter);
  err_path_ = cwd + "/.stderr." + std::to_string(counter);
  std::string exe = binary.empty() ? TOLVEK_BINARY : binary;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // In the child, a failed chdir or exec ends it with 127, which wait_exit then reports as
    // status 127.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int o = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open(stdin_path.c_str(), O_RDONLY | O_NOCTTY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (const auto& kv : env) putenv(strdup(kv.c_str()));
    // COLUMNS is removed after the env entries are added and then restored only when env gives it,
    // so the child never inherits the test runner's COLUMNS.
    unsetenv("COLUMNS");
    for (const auto& kv : env)
      if (kv.rfind("COLUMNS=", 0) == 0) putenv(strdup(kv.c_str()));
    std::vector<char*> argv;
    // argv[0] is the executable path itself.
    argv.push_back(strdup(exe.c_str()));
    for (const auto& a : args) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
}

Process::~Process() {
  // Only a child that has not been reaped is killed and waited for.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int Process::wait_exit(double seconds) {
  if (status_ >= 0) return status_;
  auto t0 = Clock::now();
  while (since(t0) < seconds) {
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child killed by signal 9 gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid_, SIGKILL);
  int st;
  waitpid(pid_, &st, 0);
  // 999 is outside the 0..255 range of exit statuses, so it cannot be mistaken for a real exit.
  status_ = 999;  // did not end in time
  return status_;
}

bool Process::wait_listening(int port, double seconds) {
  auto t0 = Clock::now();
  while (since(t0) < seconds) {
    int st;
    // status_ is checked first so that a child already reaped is not waited for again.
    if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    // The start banner comes before the port is bound; the listening socket
    // is what counts.  A probe connection is cheap: the server ends it
    // silently when nothing arrives.
    int fd = support::connect_loopback(port);
    if (fd >= 0) {
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Process::signal(int sig) {
  if (status_ < 0) kill(pid_, sig);
}

int Process::interrupt(double seconds) {
  // On an ended process this only returns the cached status.
  if (status_ < 0) kill(pid_, SIGINT);
  return wait_exit(seconds);
}

std::string Process::out() const { return read_file(out_path_); }
std::string Process::err() const { return read_file(err_path_); }

// The whole file is reread every 5 ms round, so a needle written in several pieces is still found.
bool Process::wait_out(const std::string& needle, double seconds) const {
  auto t0 = Clock::now();
  while (since(t0) < seconds) {
    if (out().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool Process::wait_err(const std::string& needle, double seconds) const {
  auto t0 = Clock::now();
  while (since(t0) < seconds) {
    if (err().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

ExitResult run(const std::vector<std::string>& args, const std::string& cwd,
               const std::vector<std::string>& env, double seconds) {
  Process p(args, cwd, env);
  ExitResult r;
  r.status = p.wait_exit(seconds);
  r.out = p.out();
  r.err = p.err();
  return r;
}

ExitResult run_tool(const std::vector<std::string>& args, const std::string& cwd, double seconds,
                    const std::vector<std::string>& env) {
  // With /usr/bin/env as the program, args[0] is the tool's name and env looks it up on PATH.
  Process p(args, cwd, env, "/usr/bin/env");
  ExitResult r;
  r.status = p.wait_exit(seconds);
  r.out = p.out();
  r.err = p.err();
  return r;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ShellResult run_shell(const std::string& command, int seconds) {
  ShellResult r;
  const std::string line =
      "timeout " + std::to_string(seconds) + " sh -c " + shell_quoted(command) + " 2>&1";
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  // pclose returns a wait status; anything but a normal exit becomes -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool on_path(const std::string& tool) {
  // A missing PATH is read as empty, and empty entries are skipped, so the answer is false.
  std::istringstream path(getenv("PATH") ? getenv("PATH") : "");
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

std::string exchange(int port, const std::string& request, const std::string& host,
                     bool shutdown_write, double seconds) {
  int fd = support::connect_loopback(port, host);
  if (fd < 0) throw std::runtime_error("connect failed");
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the test
    // process.
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early (e.g. an error reply)
    sent += static_cast<std::size_t>(n);
  }
  // The half-close tells the server the request is complete, while the reply can still be read.
  if (shutdown_write) shutdown(fd, SHUT_WR);
  std::string reply;
  auto t0 = Clock::now();
  char buf[65536];
  while (since(t0) < seconds) {
    pollfd p{fd, POLLIN, 0};
    // The 50 ms poll lets the deadline be checked often; recv returning 0 means the server closed.
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return reply;
}

// Matches an asctime-style stamp in brackets followed by two blanks; the day of the month is a
// blank or 1 to 3, then a digit.
static const std::regex kStamp(
    R"(^\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d \d{4}\]  )");

std::string strip_stamps(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    // Only the leading stamp is dropped, and every line gets a trailing newline, even a last line
    // that had none.
    if (std::regex_search(line, m, kStamp)) line = m.suffix();
    out += line + "\n";
  }
  return out;
}

bool all_lines_stamped(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && !std::regex_search(line, kStamp)) return false;
  return true;
}

std::string body_of(const std::string& reply) {
  auto p = reply.find("\r\n\r\n");
  // The +4 skips the blank-line separator; a reply without one is returned whole.
  return p == std::string::npos ? reply : reply.substr(p + 4);
}

}  // namespace e2e
