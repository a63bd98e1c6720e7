// Starts the built binary in a temporary working directory, talks to it over
// loopback and collects what it printed.  Every wait is bounded.
#pragma once
#include <string>
#include <vector>

namespace e2e {

// A port that was free on "::" a moment ago.
int free_port();

// A fresh temporary directory, removed with its contents by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

struct ExitResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// The binary under test (TOLVEK_BINARY) or `binary` when given.
class Process {
 public:
  // Starts `binary args...` in `cwd` with stdout/stderr into files there and
  // standard input from `stdin_path`.  `env` entries "NAME=value" are added
  // to the environment.
  Process(const std::vector<std::string>& args, const std::string& cwd,
          const std::vector<std::string>& env = {}, const std::string& binary = "",
          const std::string& stdin_path = "/dev/null");
  ~Process();  // kills the process if still running
  int pid() const { return pid_; }
  // Waits (bounded) until the port accepts connections; false if it exited.
  bool wait_listening(int port, double seconds = 10);
  // Sends SIGINT and waits for the exit status (bounded, then SIGKILL).
  int interrupt(double seconds = 10);
  // Sends `sig` unless the process has ended.
  void signal(int sig);
  int wait_exit(double seconds = 10);
  std::string out() const;
  std::string err() const;
  // Waits until stdout (or stderr) holds `needle`; false on time-out.
  bool wait_out(const std::string& needle, double seconds = 5) const;
  bool wait_err(const std::string& needle, double seconds = 5) const;

 private:
  int pid_ = -1;
  int status_ = -1;
  std::string out_path_, err_path_;
};

// Runs the binary to its end (bounded) and returns status and output.
ExitResult run(const std::vector<std::string>& args, const std::string& cwd,
               const std::vector<std::string>& env = {}, double seconds = 10);

// Runs a tool found through PATH (bounded); its output files stay in `cwd`.
ExitResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
                    double seconds = 60, const std::vector<std::string>& env = {});
// True when PATH holds an executable of that name.
bool on_path(const std::string& tool);

// A shell command line run to its end, bounded by `seconds`; its standard
// output and standard error together.
struct ShellResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string output;
};
ShellResult run_shell(const std::string& command, int seconds = 60);

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

// Connects to host:port, sends `request`, optionally shuts down the sending
// side, and reads until the server closes (bounded).
std::string exchange(int port, const std::string& request, const std::string& host = "::1",
                     bool shutdown_write = true, double seconds = 5);

// Removes the "[<asctime>]  " stamp at the start of every line.
std::string strip_stamps(const std::string& text);
// True when every non-empty line starts with a well-formed stamp.
bool all_lines_stamped(const std::string& text);

// The body of an HTTP/1.0 reply (after the empty line), or the whole text.
std::string body_of(const std::string& reply);

}  // namespace e2e
