// Helpers shared by the output tests: a sink that records what reaches it and
// fixed instants in a fixed time zone.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "output/custom_io.h"

namespace output_test {

// Records every write as "W:<text>" and every flush as "F", in order.
class RecordingSink : public output::TextSink {
 public:
  void write(std::string_view text) override {
    if (fail_writes) throw std::runtime_error("sink refuses");
    events.push_back("W:" + std::string(text));
  }
  void flush() override { events.push_back("F"); }
  std::vector<std::string> events;
  bool fail_writes = false;
};

// Stamps are local time; the tests pin the zone so the expected texts hold.
inline void use_utc() {
  setenv("TZ", "UTC0", 1);
  tzset();
}

inline std::time_t utc(int year, int month, int day, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return timegm(&t);
}

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tolvek_output_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;  // best effort: a leftover only costs /tmp space
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const { return path_ + "/" + name; }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(path(name)));
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path(name));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path(name));
  }

 private:
  std::string path_;
};

// Sends descriptor 2 into a file for the lifetime of the object.
class CaptureStderr {
 public:
  CaptureStderr() {
    char tmpl[] = "/tmp/tolvek_stderr_XXXXXX";
    file_ = mkstemp(tmpl);
    if (file_ < 0) throw std::runtime_error("mkstemp failed");
    unlink(tmpl);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
  }
  ~CaptureStderr() {
    restore();
    close(file_);
  }
  // Restores descriptor 2 and returns what was written to it.
  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    ssize_t n;
    lseek(file_, 0, SEEK_SET);
    while ((n = ::read(file_, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace output_test
