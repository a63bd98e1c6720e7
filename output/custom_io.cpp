// Console sinks, the line stamp text and the stamping stream CustomIO.
#include "output/custom_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "text/calendar_names.h"
#include "text/os_error.h"

namespace output {

namespace {

constexpr const char* kUnknownName = "???";

// Where the time text goes inside formatstr ("[%s] <prefix> ").
constexpr std::size_t kTimeSlot = 1;
constexpr std::string_view kTimeMarker = "%s";
// A held-line buffer that grew past this for one huge line (a document of
// many megabytes in a dump) is given back once that line has gone out.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

TextSink*& out_slot() {
  static ConsoleSink console(STDOUT_FILENO);
  static TextSink* current = &console;
  return current;
}

TextSink*& err_slot() {
  static ConsoleSink console(STDERR_FILENO);
  static TextSink* current = &console;
  return current;
}

}  // namespace

void TextSink::write_pieces(const PieceProducer& produce) {
  std::string text;
  produce([&text](std::string_view piece) { text += piece; });
  write(text);
}

void ConsoleSink::write(std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      text::throw_os_error("write to descriptor " + std::to_string(fd_), errno);
    }
    if (n == 0) {  // a descriptor that takes nothing would loop for ever
      text::throw_os_error("write to descriptor " + std::to_string(fd_), EIO);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string asctime_text(const std::tm& local) {
  // Built by hand: strftime's %a and %b follow LC_TIME, the stamp must not.
  const char* day =
      (local.tm_wday >= 0 && local.tm_wday < 7) ? text::kDayNames[local.tm_wday] : kUnknownName;
  const char* month =
      (local.tm_mon >= 0 && local.tm_mon < 12) ? text::kMonthNames[local.tm_mon] : kUnknownName;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %lld", day, month, local.tm_mday,
                        local.tm_hour, local.tm_min, local.tm_sec,
                        static_cast<long long>(local.tm_year) + 1900);
  return std::string(buf, static_cast<std::size_t>(n));
}

CustomIO::CustomIO(TextSink& stream, std::string prefix, Clock clock)
    : orig_stream(stream),
      formatstr("[" + std::string(kTimeMarker) + "] " + prefix + " "),
      clock_(std::move(clock)) {}

const std::string& CustomIO::stamp_for(std::time_t now) {
  if (stamp_valid_ && now == stamp_second_) return stamp_;
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    text::throw_os_error("local time of the line stamp", errno ? errno : EOVERFLOW);
  }
  stamp_.assign(formatstr, 0, kTimeSlot);
  stamp_ += asctime_text(local);
  stamp_.append(formatstr, kTimeSlot + kTimeMarker.size());
  stamp_second_ = now;
  stamp_valid_ = true;
  return stamp_;
}

const std::string& CustomIO::call_stamp() {
  return stamp_for(clock_ ? clock_() : std::time(nullptr));
}

void CustomIO::write(std::string_view buf) {
  if (buf.empty()) return;
  take(buf, call_stamp());
}

void CustomIO::write_pieces(const PieceProducer& produce) {
  // A copy: the cached stamp may be rebuilt by a later call inside `produce`.
  const std::string stamp = call_stamp();
  produce([this, &stamp](std::string_view piece) { take(piece, stamp); });
}

void CustomIO::take(std::string_view buf, const std::string& stamp) {
  std::size_t pos = 0;
  while (pos < buf.size()) {
    std::size_t feed = buf.find('\n', pos);
    std::size_t end = feed == std::string_view::npos ? buf.size() : feed + 1;
    if (lineout.empty()) lineout = stamp;
    lineout.append(buf.substr(pos, end - pos));
    if (feed != std::string_view::npos) send_held_line();
    pos = end;
  }
}

void CustomIO::send_held_line() {
  // A line the target refuses is dropped rather than kept: keeping it would
  // glue it to the next line and send a stale stamp along with fresh text.
  try {
    orig_stream.write(lineout);
    orig_stream.flush();
  } catch (...) {
    release_line();
    throw;
  }
  release_line();
}

void CustomIO::release_line() {
  if (lineout.capacity() > kKeptLineCapacity) {
    std::string().swap(lineout);
  } else {
    lineout.clear();
  }
}

void CustomIO::flush() { orig_stream.flush(); }

TextSink& out() { return *out_slot(); }
TextSink& err() { return *err_slot(); }

void install(TextSink& new_out, TextSink& new_err) {
  out_slot() = &new_out;
  err_slot() = &new_err;
}

}  // namespace output
