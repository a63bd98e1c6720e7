// The log sink CustomLogger and the size-rotating file writer behind it.
#include "output/custom_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "text/os_error.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace output {

namespace {

constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // less the umask

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) text::throw_os_error("cannot delete " + path, errno);
}

void rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    text::throw_os_error("cannot rename " + from + " to " + to, errno);
  }
}

// Straight to descriptor 2: the error stream may lead back into the log file.
void report_to_stderr(std::string_view what) {
  std::string line = "tolvek: ";
  line += what;
  line += '\n';
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nowhere left to report to.
  }
}

}  // namespace

RotatingFileHandler::RotatingFileHandler(std::string path, std::size_t max_bytes, int backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
  open_file();
}

RotatingFileHandler::~RotatingFileHandler() { close(); }

void RotatingFileHandler::open_file() {
  int fd;
  do {
    fd = ::open(path_.c_str(), kOpenFlags, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) text::throw_os_error("cannot open log file " + path_, errno);
  fd_ = fd;
}

void RotatingFileHandler::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  // The descriptor is released even when close reports an error, so there is
  // nothing to retry; the report is all that can be done.
  if (::close(fd) != 0 && errno != EINTR) {
    report_to_stderr(text::os_error_text("cannot close log file " + path_, errno));
  }
}

void RotatingFileHandler::emit(std::string_view record) {
  try {
    if (fd_ < 0) open_file();
    if (needs_roll_over(record)) roll_over();
    write_record(record);
  } catch (const std::system_error& failure) {
    // Dropping the descriptor makes the next record start afresh: reopen,
    // test the size again and, if needed, retry the roll-over.
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    report_to_stderr(std::string("log record lost: ") + failure.what());
  }
}

bool RotatingFileHandler::needs_roll_over(std::string_view record) const {
  if (max_bytes_ == 0 || backup_count_ <= 0) return false;
  // Asked of the file every time, so writers outside the process and
  // truncation count too.
  off_t size = ::lseek(fd_, 0, SEEK_END);
  if (size < 0) text::throw_os_error("cannot find the size of " + path_, errno);
  return static_cast<std::size_t>(size) + text::count_code_points(record) + 1 >= max_bytes_;
}

std::string RotatingFileHandler::backup_name(int n) const {
  return path_ + "." + std::to_string(n);
}

void RotatingFileHandler::roll_over() {
  close();
  // Each old file moves up on its own, so a gap in the numbers stays a gap.
  for (int n = backup_count_ - 1; n >= 1; --n) {
    std::string from = backup_name(n);
    if (!exists(from)) continue;
    std::string to = backup_name(n + 1);
    if (exists(to)) remove_file(to);
    rename_file(from, to);
  }
  std::string first = backup_name(1);
  if (exists(first)) remove_file(first);
  if (exists(path_)) rename_file(path_, first);
  open_file();
}

void RotatingFileHandler::write_record(std::string_view record) {
  // The record and its line feed in one gather write: no copy of a record
  // that may be many megabytes long.
  static constexpr char kLineFeed = '\n';
  iovec parts[2] = {{const_cast<char*>(record.data()), record.size()},
                    {const_cast<char*>(&kLineFeed), 1}};
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    ssize_t n = ::writev(fd_, next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) text::throw_os_error("cannot write to " + path_, errno);
    if (n == 0) {  // would loop for ever
      text::throw_os_error("cannot write to " + path_, EIO);
    }
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

CustomLogger::CustomLogger(std::string name) : name_(std::move(name)) {}

void CustomLogger::add_handler(std::unique_ptr<RotatingFileHandler> handler) {
  handler_ = std::move(handler);
}

void CustomLogger::write(std::string_view buf) {
  if (!handler_) return;  // no log file: nothing is listening
  handler_->emit(text::rstrip_log_space(buf));
}

void CustomLogger::shutdown() {
  if (!handler_) return;
  handler_->close();
  handler_.reset();
}

}  // namespace output
