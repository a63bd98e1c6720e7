// Stamping stream, stamp text and console sinks.
#include "output/custom_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <system_error>
#include <vector>

#include "unit/output/output_test_support.h"

namespace {

using output::CustomIO;
using output_test::RecordingSink;
using output_test::utc;

// Most cases use this instant. Its one-digit day is padded with a blank.
const std::time_t kThu = utc(2024, 3, 7, 9, 5, 2);
const std::string kThuStamp = "[Thu Mar  7 09:05:02 2024]  ";

class AsctimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override { output_test::use_utc(); }
};

// gmtime_r fills the calendar fields in UTC, whatever the process time zone.
std::tm utc_tm(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// The weekday and month are three letters, the day is space-padded, the time is zero-padded and
// the year is printed in full, so year 10000 takes five digits.
TEST_F(AsctimeTextTest, FixedEnglishFieldLayout) {
  struct Case {
    std::time_t at;
    const char* want;
  };
  const Case cases[] = {
      {kThu, "Thu Mar  7 09:05:02 2024"},
      {utc(2023, 12, 31, 23, 59, 59), "Sun Dec 31 23:59:59 2023"},
      {utc(2024, 2, 29, 0, 0, 0), "Thu Feb 29 00:00:00 2024"},
      {utc(10000, 1, 1, 0, 0, 0), "Sat Jan  1 00:00:00 10000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output::asctime_text(utc_tm(c.at)), c.want);
  }
}

// Year 999 prints as three digits, with no padding to four.
TEST_F(AsctimeTextTest, ShortYearIsNotPadded) {
  std::tm tm = utc_tm(kThu);
  tm.tm_year = 999 - 1900;
  EXPECT_EQ(output::asctime_text(tm), "Thu Mar  7 09:05:02 999");
}

// Tries a few non-English LC_TIME locales and skips when none is installed. The old locale is
// restored before the check, so a failed expectation does not leave later tests under another
// locale.
TEST_F(AsctimeTextTest, NamesStayEnglishUnderAnotherLocale) {
  const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                              "es_ES.UTF-8"};
  // The result is copied into a string because a later setlocale call may overwrite the text it
  // points to.
  std::string saved = std::setlocale(LC_TIME, nullptr);
  const char* found = nullptr;
  for (const char* name : candidates) {
    if (std::setlocale(LC_TIME, name) != nullptr) {
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no non-English locale installed";
  std::string got = output::asctime_text(utc_tm(kThu));
  std::setlocale(LC_TIME, saved.c_str());
  EXPECT_EQ(got, "Thu Mar  7 09:05:02 2024") << "under " << found;
}

// One write call at a given instant.
struct Step {
  // The instant the test clock returns during this write.
  std::time_t at;
  std::string text;
};

struct StreamCase {
  const char* name;
  // Goes between the bracketed time and the text. The stamp is the bracket, a blank, the prefix
  // and a blank, so an empty prefix leaves two blanks.
  std::string prefix;
  std::vector<Step> steps;
  std::vector<std::string> want;  // target events, see RecordingSink
};

class CustomIOTest : public ::testing::Test {
 protected:
  void SetUp() override { output_test::use_utc(); }
};

// Each finished line reaches the target as one write of stamp, prefix and text, followed by a
// flush. Text with no final line feed is held with the time of the call that began it. Only the
// line feed ends a line; carriage returns and other separators stay inside it.
TEST_F(CustomIOTest, LinesReachTheTargetWholeAndStamped) {
  const std::time_t late = utc(2024, 3, 7, 23, 59, 59);
  const std::time_t after_midnight = utc(2024, 3, 8, 0, 0, 1);
  const StreamCase cases[] = {
      {"empty write sends nothing", "", {{kThu, ""}}, {}},
      {"lone line feed is the stamp alone", "", {{kThu, "\n"}}, {"W:" + kThuStamp + "\n", "F"}},
      {"stderr prefix",
       " STDERR:",
       {{kThu, "boom\n"}},
       {"W:[Thu Mar  7 09:05:02 2024]  STDERR: boom\n", "F"}},
      {"line in two calls keeps the first call's time",
       "",
       {{kThu, "abc"}, {kThu + 3, "def\n"}},
       {"W:" + kThuStamp + "abcdef\n", "F"}},
      {"many lines in one call share one stamp, the tail waits",
       "",
       {{kThu, "one\ntwo\nthree\ntai"}, {kThu + 5, "l\n"}},
       {"W:" + kThuStamp + "one\n", "F", "W:" + kThuStamp + "two\n", "F",
        "W:" + kThuStamp + "three\n", "F", "W:" + kThuStamp + "tail\n", "F"}},
      {"carriage return inside a line does not end it",
       "",
       {{kThu, "a\rb\n"}},
       {"W:" + kThuStamp + "a\rb\n", "F"}},
      {"carriage return before the line feed is kept",
       "",
       {{kThu, "x\r\n"}},
       {"W:" + kThuStamp + "x\r\n", "F"}},
      {"other separators do not end a line",
       "",
       {{kThu,
         "a\v\f\x1c\x1d\x1e\xc2\x85\xe2\x80\xa8\xe2\x80\xa9"
         "b\n"}},
       {"W:" + kThuStamp +
            "a\v\f\x1c\x1d\x1e\xc2\x85\xe2\x80\xa8\xe2\x80\xa9"
            "b\n",
        "F"}},
      {"line begun before midnight keeps its date, the next one is new",
       "",
       {{late, "half"}, {after_midnight, " done\nnext\n"}},
       {"W:[Thu Mar  7 23:59:59 2024]  half done\n", "F", "W:[Fri Mar  8 00:00:01 2024]  next\n",
        "F"}},
      {"two-digit day has one blank",
       "",
       {{utc(2024, 3, 17, 12, 0, 0), "x\n"}},
       {"W:[Sun Mar 17 12:00:00 2024]  x\n", "F"}},
      {"a new second gives a new stamp",
       "",
       {{kThu, "a\n"}, {kThu + 1, "b\n"}},
       {"W:" + kThuStamp + "a\n", "F", "W:[Thu Mar  7 09:05:03 2024]  b\n", "F"}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink target;
    std::time_t now = 0;
    // The clock lambda reads now by reference, so setting now before each write sets the time that
    // write sees.
    CustomIO io(target, c.prefix, [&now] { return now; });
    for (const Step& s : c.steps) {
      now = s.at;
      io.write(s.text);
    }
    EXPECT_EQ(target.events, c.want);
  }
}

// The clock advances on every read, yet lines a, b and c share one stamp, so write reads it once
// per call. The held d sends nothing, which leaves six events.
TEST_F(CustomIOTest, ClockIsReadOncePerWriteCall) {
  RecordingSink target;
  int reads = 0;
  std::time_t now = kThu;
  CustomIO io(target, "", [&] {
    ++reads;
    return now++;  // every read would give a different stamp
  });
  io.write("a\nb\nc\nd");
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(target.events.size(), 6u);
  EXPECT_EQ(target.events[4], "W:" + kThuStamp + "c\n");
}

// A console that blocks lets the clock move on while a call is under way:
// every line begun in the call must still carry the time read at its start.
class SlowTarget : public RecordingSink {
 public:
  explicit SlowTarget(std::time_t& now) : now_(now) {}
  // Each target write moves the shared clock on by a second, like a console that blocks.
  void write(std::string_view text) override {
    RecordingSink::write(text);
    ++now_;
  }

 private:
  std::time_t& now_;
};

// held is stamped kThu. write_pieces is one call that reads kThu+10, so its three new lines carry
// 09:05:12, although its four target writes push now to kThu+14. next then reads kThu+14, which
// prints as 09:05:16.
TEST_F(CustomIOTest, EveryLineOfOneCallCarriesTheTimeReadAtItsStart) {
  const std::string later = "[Thu Mar  7 09:05:12 2024]  ";
  std::time_t now = kThu;
  SlowTarget target(now);
  CustomIO io(target, "", [&] { return now; });
  io.write("held ");
  now = kThu + 10;
  // The first piece finishes the held line, the rest begin new ones.
  io.write_pieces([](const output::PieceWriter& piece) {
    piece("tail\nlog : 1 - ");
    piece("dump {\n  a\n");
    piece("}\n");
  });
  io.write("next\n");
  EXPECT_EQ(target.events,
            (std::vector<std::string>{"W:" + kThuStamp + "held tail\n", "F",
                                      "W:" + later + "log : 1 - dump {\n", "F",
                                      "W:" + later + "  a\n", "F", "W:" + later + "}\n", "F",
                                      "W:[Thu Mar  7 09:05:16 2024]  next\n", "F"}));
  // A plain write is one call too: its clock read comes before its first line.
  now = kThu + 20;
  io.write("x");
  io.write("y\nz\n");
  // x begins its line at kThu+20, and z gets this call's read, also kThu+20, not the kThu+21 that
  // writing the xy line left on the clock.
  EXPECT_EQ(target.events[target.events.size() - 2], "W:[Thu Mar  7 09:05:22 2024]  z\n");
}

// flush only passes a flush on. The held abc is written once its line feed arrives, still with its
// first stamp.
TEST_F(CustomIOTest, FlushPassesOnButKeepsTheHeldLine) {
  RecordingSink target;
  CustomIO io(target, "", [] { return kThu; });
  io.write("abc");
  io.flush();
  EXPECT_EQ(target.events, (std::vector<std::string>{"F"}));
  io.write("\n");
  EXPECT_EQ(target.events, (std::vector<std::string>{"F", "W:" + kThuStamp + "abc\n", "F"}));
}

// A write the target refuses is dropped, not retried, and its exception reaches the caller.
// Nothing of lost appears later, and the next line carries its own call's time.
TEST_F(CustomIOTest, RefusedLineIsDroppedAndTheFailureReachesTheCaller) {
  RecordingSink target;
  std::time_t now = kThu;
  CustomIO io(target, "", [&] { return now; });
  target.fail_writes = true;
  EXPECT_THROW(io.write("lost\n"), std::runtime_error);
  target.fail_writes = false;
  now = kThu + 1;
  io.write("kept\n");
  EXPECT_EQ(target.events, (std::vector<std::string>{"W:[Thu Mar  7 09:05:03 2024]  kept\n", "F"}));
}

// Without a clock, the stamp must match local time for some second between the reads before and
// after the write. This covers a second boundary passing during the write.
TEST_F(CustomIOTest, WithoutClockUsesTheSystemTime) {
  RecordingSink target;
  CustomIO io(target, "");
  std::time_t before = std::time(nullptr);
  io.write("x\n");
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(target.events.size(), 2u);
  std::vector<std::string> allowed;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    allowed.push_back("W:[" + output::asctime_text(tm) + "]  x\n");
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), target.events[0]), allowed.end())
      << target.events[0];
}

TEST(ConsoleSinkTest, WritesEverythingToItsDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string text(10000, 'x');
  text += "end\n";
  output::ConsoleSink sink(fds[1]);
  // The write end is closed before reading, so read stops at end of file and got holds exactly
  // what the sink sent.
  sink.write(text);
  sink.flush();
  close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(got, text);
}

// Writing to a descriptor opened read-only fails with EBADF, which ConsoleSink must report as
// std::system_error carrying that error value.
TEST(ConsoleSinkTest, RefusingDescriptorThrows) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  output::ConsoleSink sink(fd);
  try {
    sink.write("x");
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EBADF);
  }
  close(fd);
}

// out() and err() start as two distinct ConsoleSinks. install replaces both, and reinstalling the
// originals leaves later tests writing to the console.
TEST(ProcessSinksTest, StartOnTheConsoleAndFollowInstall) {
  output::TextSink& first_out = output::out();
  output::TextSink& first_err = output::err();
  EXPECT_NE(dynamic_cast<output::ConsoleSink*>(&first_out), nullptr);
  EXPECT_NE(dynamic_cast<output::ConsoleSink*>(&first_err), nullptr);
  EXPECT_NE(&first_out, &first_err);

  RecordingSink new_out, new_err;
  output::install(new_out, new_err);
  output::out().write("o");
  output::err().write("e");
  output::install(first_out, first_err);

  EXPECT_EQ(new_out.events, (std::vector<std::string>{"W:o"}));
  EXPECT_EQ(new_err.events, (std::vector<std::string>{"W:e"}));
  EXPECT_EQ(&output::out(), &first_out);
}

}  // namespace
