// The size-rotating log file writer, against real files in a temporary
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "output/custom_logger.h"
#include "unit/output/output_test_support.h"

namespace {

using output::RotatingFileHandler;
using output_test::CaptureStderr;
using output_test::TempDir;
using Files = std::map<std::string, std::string>;

// Every entry of the directory with its content ("<dir>" for a directory).
Files files_in(const TempDir& dir) {
  // Keys are bare file names, so the expected maps name files the same way wherever the temporary
  // directory lives.
  Files found;
  // dir.path("") gives the directory with a trailing slash, which the iterator accepts as the
  // directory itself.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(dir.path("")))) {
    std::string name = entry.path().filename();
    found[name] = entry.is_directory() ? "<dir>" : dir.read(name);
  }
  return found;
}

class RotatingFileHandlerTest : public ::testing::Test {
 protected:
  std::string log() const { return dir.path("log"); }
  TempDir dir;
};

// The case table shows the rule: the handler rolls over when current size plus record characters
// plus one line feed reaches the limit. For example, 14 + 5 + 1 = 20 rolls, while 13 + 5 + 1 = 19
// stays.
TEST_F(RotatingFileHandlerTest, RollsOverWhenSizePlusRecordReachesTheLimit) {
  constexpr std::size_t kLimit = 20;
  struct Case {
    const char* name;
    std::size_t present;  // bytes already in the file
    std::string record;
    bool rolls;
  };
  const Case cases[] = {
      {"exact fit rolls over first", kLimit - 6, "abcde", true},
      {"one byte less stays", kLimit - 7, "abcde", false},
      // Five characters in ten bytes: characters are counted, so the file
      // grows past the limit.
      {"multi-byte characters count as one", kLimit - 7, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       false},
      {"multi-byte exact fit", kLimit - 6, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
      {"empty record still counts its line feed", kLimit - 1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so the files of one case cannot affect the next.
    TempDir d;
    const std::string old(c.present, 'o');
    d.write("log", old);
    RotatingFileHandler handler(d.path("log"), kLimit);
    handler.emit(c.record);
    // On a roll-over the old bytes move to log.1 untouched, and the new file holds only the record
    // and its line feed.
    Files want = c.rolls ? Files{{"log", c.record + "\n"}, {"log.1", old}}
                         : Files{{"log", old + c.record + "\n"}};
    EXPECT_EQ(files_in(d), want);
  }
}

// With the default limit of 1048576, 1048570 + 5 + 1 reaches it and rolls, while one byte less
// appends, giving present + 6 bytes.
TEST_F(RotatingFileHandlerTest, RealLimitIsOneMebibyte) {
  struct Case {
    off_t present;
    bool rolls;
  };
  for (const Case& c : {Case{1048576 - 6, true}, Case{1048576 - 7, false}}) {
    SCOPED_TRACE(c.present);
    TempDir d;
    d.write("log", "");
    // truncate grows the empty file to the wanted size without writing it.
    ASSERT_EQ(truncate(d.path("log").c_str(), c.present), 0);
    RotatingFileHandler handler(d.path("log"));
    handler.emit("abcde");
    EXPECT_EQ(d.exists("log.1"), c.rolls);
    EXPECT_EQ(std::filesystem::file_size(d.path("log")),
              c.rolls ? 6u : static_cast<std::uintmax_t>(c.present) + 6);
  }
}

// An empty file gets 0 + 30 + 1 = 31, which is at least 20. So it rolls over first, leaving an
// empty log.1, and the big record sits alone. The next record rolls again, because 31 + 2 is past
// the limit.
TEST_F(RotatingFileHandlerTest, OversizedRecordEndsUpAloneInItsFile) {
  RotatingFileHandler handler(log(), 20);
  const std::string big(30, 'B');
  handler.emit(big);
  EXPECT_EQ(files_in(dir), (Files{{"log", big + "\n"}, {"log.1", ""}}));
  handler.emit("x");
  EXPECT_EQ(files_in(dir), (Files{{"log", "x\n"}, {"log.1", big + "\n"}, {"log.2", ""}}));
}

// Records of eight characters against a limit of ten: every record after the
// first rolls over.
TEST_F(RotatingFileHandlerTest, SixRollOversDropTheFirstFile) {
  // The first record gives 0 + 8 + 1 = 9, below 10, and stays. Every later record gives 9 + 9 = 18
  // and rolls. After six roll-overs record-0 is gone and no log.6 exists.
  RotatingFileHandler handler(log(), 10);
  for (int i = 0; i <= 6; ++i) handler.emit("record-" + std::to_string(i));
  EXPECT_EQ(files_in(dir), (Files{{"log", "record-6\n"},
                                  {"log.1", "record-5\n"},
                                  {"log.2", "record-4\n"},
                                  {"log.3", "record-3\n"},
                                  {"log.4", "record-2\n"},
                                  {"log.5", "record-1\n"}}));
}

// The roll-over is forced by 8 + 3 + 1 = 12 ≥ 10. Files with a lower neighbour shift up by one.
// log.5 keeps "five" because there was no log.4 to move onto it.
TEST_F(RotatingFileHandlerTest, GapInTheOldFilesStaysAGap) {
  dir.write("log", "current\n");
  dir.write("log.1", "one\n");
  dir.write("log.2", "two\n");
  dir.write("log.3", "three\n");
  dir.write("log.5", "five\n");
  RotatingFileHandler handler(log(), 10);
  handler.emit("new");
  EXPECT_EQ(files_in(dir), (Files{{"log", "new\n"},
                                  {"log.1", "current\n"},
                                  {"log.2", "one\n"},
                                  {"log.3", "two\n"},
                                  {"log.4", "three\n"},
                                  {"log.5", "five\n"}}));
}

// Limit 20 with eight-character records: two records per file.
TEST_F(RotatingFileHandlerTest, CurrentFileDeletedFromOutside) {
  // After the unlink, a1 goes into the still-open deleted file. That leaves 18 bytes there, so b0
  // (18 + 9 ≥ 20) rolls over. b1 fits (9 + 9), and b2 rolls again.
  RotatingFileHandler handler(log(), 20);
  handler.emit("a0aaaaaa");
  ASSERT_EQ(unlink(log().c_str()), 0);
  handler.emit("a1aaaaaa");  // into the deleted file, which is now full
  EXPECT_EQ(files_in(dir), Files{});
  handler.emit("b0bbbbbb");  // rolls over with nothing to move
  EXPECT_EQ(files_in(dir), (Files{{"log", "b0bbbbbb\n"}}));
  handler.emit("b1bbbbbb");
  handler.emit("b2bbbbbb");
  EXPECT_EQ(files_in(dir), (Files{{"log", "b2bbbbbb\n"}, {"log.1", "b0bbbbbb\nb1bbbbbb\n"}}));
}

// After truncation, a1 leaves 9 bytes and a2 makes 18, below 20, so both share the file. Later, 18
// outside bytes + 1 + 1 = 20 forces b to roll.
TEST_F(RotatingFileHandlerTest, SizeIsReadFromTheFileBeforeEveryRecord) {
  RotatingFileHandler handler(log(), 20);
  handler.emit("a0aaaaaa");
  ASSERT_EQ(truncate(log().c_str(), 0), 0);
  handler.emit("a1aaaaaa");
  handler.emit("a2aaaaaa");  // would have rolled over without the truncation
  EXPECT_EQ(files_in(dir), (Files{{"log", "a1aaaaaa\na2aaaaaa\n"}}));

  dir.write("log", std::string(18, 'x'));  // grown from outside
  handler.emit("b");
  EXPECT_EQ(files_in(dir), (Files{{"log", "b\n"}, {"log.1", std::string(18, 'x')}}));
}

TEST_F(RotatingFileHandlerTest, OpensForAppendWithMode0666LessUmask) {
  dir.write("log", "kept\n");
  // umask 027 turns the requested 0666 into 0640. It is restored before the second handler, which
  // opens an existing file and must append rather than truncate.
  mode_t saved = umask(027);
  {
    RotatingFileHandler handler(dir.path("new"));
    handler.emit("first");
  }
  umask(saved);
  {
    RotatingFileHandler handler(log());
    handler.emit("more");
  }
  struct stat st;
  ASSERT_EQ(stat(dir.path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(files_in(dir), (Files{{"log", "kept\nmore\n"}, {"new", "first\n"}}));
}

// The error code carries errno and the message names both the path and the strerror text.
// Afterwards only adir remains, so a failed open leaves no file behind.
TEST_F(RotatingFileHandlerTest, OpenFailureNamesThePathAndCreatesNothing) {
  std::filesystem::create_directory(dir.path("adir"));
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {dir.path("missing/log"), ENOENT},
      {dir.path("adir"), EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      RotatingFileHandler handler(c.path, 20);
      ADD_FAILURE() << "opened";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::strerror(c.error)), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(files_in(dir), (Files{{"adir", "<dir>"}}));
}

// A directory where old file 5 should be: deleting it fails even for root, so
// the roll-over breaks after the current file has been closed.
TEST_F(RotatingFileHandlerTest, FailedRollOverLosesTheRecordAndRetriesNextTime) {
  // 8 + 4 + 1 = 13 reaches the limit of 10, so "lost" triggers a roll-over that fails at log.5.
  dir.write("log", "current\n");
  dir.write("log.4", "four\n");
  std::filesystem::create_directories(dir.path("log.5/blocker"));
  RotatingFileHandler handler(log(), 10);

  // Descriptor 2 is redirected until text() restores it, so only the emit's report is captured.
  CaptureStderr captured;
  handler.emit("lost");
  std::string report = captured.text();
  EXPECT_EQ(report.find("tolvek: log record lost: "), 0u) << report;
  EXPECT_NE(report.find(dir.path("log.5")), std::string::npos) << report;
  // The loss is reported as exactly one line on standard error, and the files are left as they
  // were.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(files_in(dir), (Files{{"log", "current\n"}, {"log.4", "four\n"}, {"log.5", "<dir>"}}));

  // With the blocker gone, the next record rolls over normally: log.4 moves onto log.5 and log
  // becomes log.1.
  std::filesystem::remove_all(dir.path("log.5"));
  handler.emit("saved");
  EXPECT_EQ(files_in(dir),
            (Files{{"log", "saved\n"}, {"log.1", "current\n"}, {"log.5", "four\n"}}));
}

// The file's directory vanishes: the roll-over cannot open a new file, and
// the writer opens it again once the directory is back.
TEST_F(RotatingFileHandlerTest, LostDirectoryIsReopenedWhenItReturns) {
  // The first record, 8 + 1 = 9, fits. The next two records each reach the limit and try to open a
  // new file in the missing directory. Each failure writes its own report line, and the file is
  // opened again once the directory exists.
  const std::string sub = dir.path("sub");
  std::filesystem::create_directory(sub);
  RotatingFileHandler handler(sub + "/log", 10);
  handler.emit("12345678");
  std::filesystem::remove_all(sub);

  CaptureStderr captured;
  handler.emit("lost");
  handler.emit("lost too");
  std::string report = captured.text();
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
  EXPECT_NE(report.find("cannot open log file " + sub + "/log"), std::string::npos) << report;

  std::filesystem::create_directory(sub);
  handler.emit("back");
  EXPECT_EQ(dir.read("sub/log"), "back\n");
}

TEST_F(RotatingFileHandlerTest, WriteFailureIsReportedNotThrown) {
  // /dev/full opens but refuses every write with ENOSPC. The failure must appear on standard error
  // with the path and the strerror text, and emit must not throw.
  ASSERT_EQ(symlink("/dev/full", log().c_str()), 0);
  RotatingFileHandler handler(log());
  CaptureStderr captured;
  handler.emit("nowhere");
  std::string report = captured.text();
  EXPECT_NE(report.find("cannot write to " + log()), std::string::npos) << report;
  EXPECT_NE(report.find(std::strerror(ENOSPC)), std::string::npos) << report;
}

// Closing twice is accepted. The next emit reopens in append mode, so "one" survives, and the
// limit of 100 keeps both records in one file.
TEST_F(RotatingFileHandlerTest, CloseIsIdempotentAndALaterRecordReopens) {
  RotatingFileHandler handler(log(), 100);
  handler.emit("one");
  handler.close();
  handler.close();
  handler.emit("two");
  EXPECT_EQ(files_in(dir), (Files{{"log", "one\ntwo\n"}}));
}

}  // namespace
