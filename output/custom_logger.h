// The log sink and the size-rotating log file writer.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "output/custom_io.h"

namespace output {

inline constexpr std::size_t kLogMaxBytes = 1048576;
inline constexpr int kLogBackupCount = 5;
inline constexpr const char* kLoggerName = "tolvek";

// Appends one record per line to a file and rotates it by size, keeping old
// files path.1 (newest) .. path.5 (oldest).  The file's size is read from the
// file before every record.  Opening at construction failing throws
// std::system_error (nothing is created then but the file itself).  A record
// that cannot be written after that is lost: the failure goes straight to
// descriptor 2 and the next record reopens the file and tries again.
// A max_bytes or backup_count of 0 turns rotation off.
class RotatingFileHandler {
 public:
  RotatingFileHandler(std::string path, std::size_t max_bytes = kLogMaxBytes,
                      int backup_count = kLogBackupCount);
  ~RotatingFileHandler();
  RotatingFileHandler(const RotatingFileHandler&) = delete;
  RotatingFileHandler& operator=(const RotatingFileHandler&) = delete;

  // Writes `record` and a line feed, rolling over first when the file's size
  // plus the record's length in characters plus one reaches the limit.
  void emit(std::string_view record);
  // Idempotent.  A later emit opens the file again.
  void close();

 private:
  // Each throws std::system_error naming the file and the step that failed.
  void open_file();
  bool needs_roll_over(std::string_view record) const;
  void roll_over();
  void write_record(std::string_view record);
  std::string backup_name(int n) const;

  std::string path_;
  std::size_t max_bytes_;
  int backup_count_;
  int fd_ = -1;
};

// A named logger that is also a TextSink: each write() becomes one record with
// trailing white space removed, handed to the attached writer (if any).
class CustomLogger : public TextSink {
 public:
  explicit CustomLogger(std::string name);
  void add_handler(std::unique_ptr<RotatingFileHandler> handler);
  void write(std::string_view buf) override;
  void flush() override {}
  // Flushes and closes the attached writer; later writes are dropped.
  void shutdown();
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<RotatingFileHandler> handler_;
};

}  // namespace output
