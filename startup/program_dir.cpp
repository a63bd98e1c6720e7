/*
 * Finds the directory that holds the running program from argument zero, and reads the release
 * version text kept beside it. program_directory makes argument zero absolute against the working
 * directory and resolves links through resolve, which falls back to resolving only the parent when
 * the last component does not exist; it then drops the last component. read_version reads
 * release_version.txt from that directory through read_file and removes its line breaks.
 */
#include "startup/program_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "startup/startup_error.h"
#include "text/utf8.h"

namespace startup {

namespace {

std::string current_directory() {
  char buf[PATH_MAX];
  // When the working directory cannot be read, the path falls back to "." and stays relative
  // instead of failing.
  if (!getcwd(buf, sizeof buf)) return ".";
  return buf;
}

std::string dirname_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A slash only at index 0 means the root: "/prog" gives "/", not "".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// realpath() that also works when the final component does not exist, as for
// a program started under a bare name found through PATH.
std::string resolve(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  std::string dir = dirname_of(path);
  std::string base = path.substr(path.find_last_of('/') + 1);
  if (realpath(dir.c_str(), buf)) {
    std::string d = buf;
    // The check avoids a double slash when the parent resolves to the root.
    return d == "/" ? "/" + base : d + "/" + base;
  }
  // When neither the path nor its parent resolves, the joined path is returned as it is.
  return path;
}

}  // namespace

bool read_file(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // `out` is cleared only once the open has worked, so a missing file leaves it untouched.
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // Interrupted reads are retried; any other read error closes the descriptor and reports
    // failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

std::string program_directory(const std::string& argv0) {
  std::string path = argv0;
  // For example, argument zero "bin/tolvek" run from /srv becomes "/srv/bin/tolvek" before it is
  // resolved.
  if (path.empty() || path[0] != '/') path = current_directory() + "/" + path;
  return dirname_of(resolve(path));
}

std::string program_name(const std::string& argv0) {
  auto slash = argv0.find_last_of('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

std::string read_version(const std::string& dir) {
  // For the root the prefix is "", so the path is "/release_version.txt" and not
  // "//release_version.txt".
  const std::string path = (dir == "/" ? "" : dir) + "/release_version.txt";
  std::string raw;
  if (!read_file(path, raw)) throw StartupError("Error:  could not read version file: " + path, 1);
  if (!text::is_valid_utf8(raw))
    throw StartupError("Error:  version file is not valid UTF-8 text: " + path, 1);
  std::string version;
  version.reserve(raw.size());
  for (char c : raw)
    if (c != '\n' && c != '\r') version += c;
  struct stat st;
  // Only the success of stat is checked, so an entry named docker of any kind adds the suffix; for
  // example "1.0.0\r\n" becomes "1.0.0-c".
  if (stat(((dir == "/" ? "" : dir) + "/docker").c_str(), &st) == 0) version += "-c";
  return version;
}

}  // namespace startup
