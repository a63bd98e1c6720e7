// Text sinks and the stamping stream.  Every line the process writes goes
// through the two process-wide sinks out() and err(): before the settings are
// final they are the bare console streams, afterwards CustomIO streams that
// stamp each line with the local time.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace output {

// Hands the pieces of one text, in order, to the function it is given.
using PieceWriter = std::function<void(std::string_view)>;
using PieceProducer = std::function<void(const PieceWriter&)>;

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
  // One write of a text too large to assemble (a store dump): `produce`
  // hands its pieces in order, and the sink treats them as one write of
  // their concatenation.  This default assembles them and writes once.
  virtual void write_pieces(const PieceProducer& produce);
};

// A console stream: writes straight to a file descriptor (1 or 2), retrying
// short writes.  Throws std::system_error when the descriptor refuses.
class ConsoleSink : public TextSink {
 public:
  explicit ConsoleSink(int fd) : fd_(fd) {}
  void write(std::string_view text) override;
  void flush() override {}

 private:
  int fd_;
};

// The asctime form of a local time without its line feed, English names
// whatever the locale: "Thu Mar  7 09:05:02 2024".
std::string asctime_text(const std::tm& local);

// Assembles whole lines and hands each, stamped "[<time>] <prefix> ", to its
// target in one write followed by a flush.  Holds at most one unfinished line.
class CustomIO : public TextSink {
 public:
  using Clock = std::function<std::time_t()>;
  // `stream` is not owned and must outlive this object.
  CustomIO(TextSink& stream, std::string prefix, Clock clock = nullptr);
  void write(std::string_view buf) override;
  // Every piece is taken as part of one write call: the lines begun in any of
  // them carry the stamp read when the call began.
  void write_pieces(const PieceProducer& produce) override;
  void flush() override;

 private:
  // This call's line stamp: the clock is read once, at the start of a call.
  const std::string& call_stamp();
  // The stamp for `now`, from a cache that holds the current second's text
  // so that a busy second costs one localtime call, not one per line.
  const std::string& stamp_for(std::time_t now);
  // Cuts `buf` after every line feed and sends each finished line.
  void take(std::string_view buf, const std::string& stamp);
  void send_held_line();
  // Empties lineout, giving back the memory of a huge line.
  void release_line();

  TextSink& orig_stream;
  std::string lineout;
  std::string formatstr;
  Clock clock_;
  bool stamp_valid_ = false;
  std::time_t stamp_second_ = 0;
  std::string stamp_;
};

// The process-wide sinks.  Initially ConsoleSink(1) and ConsoleSink(2).
TextSink& out();
TextSink& err();
// Points out() and err() at new sinks (not owned; they must live until the
// process ends or the next install).
void install(TextSink& new_out, TextSink& new_err);

// Installs two sinks for as long as it lives, then puts back the pair it
// found, so that a sink owned by a scope is never used after that scope.
class InstalledSinks {
 public:
  InstalledSinks(TextSink& new_out, TextSink& new_err) : old_out_(out()), old_err_(err()) {
    install(new_out, new_err);
  }
  ~InstalledSinks() { install(old_out_, old_err_); }
  InstalledSinks(const InstalledSinks&) = delete;
  InstalledSinks& operator=(const InstalledSinks&) = delete;

 private:
  TextSink& old_out_;
  TextSink& old_err_;
};

}  // namespace output
