// The log sink: trailing white space, records in the file, and the stamping
// streams writing through it.
#include "output/custom_logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "unit/output/output_test_support.h"

namespace {

using output::CustomLogger;
using output::RotatingFileHandler;
using output_test::TempDir;

// Fixture: each test starts with a fresh temporary directory and a logger whose one handler writes
// the file "log" there, and file() reads that whole file back.
class CustomLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stamping test builds its instant with timegm, so the zone is fixed to UTC before
    // anything is written; otherwise the local-time stamps would shift.
    output_test::use_utc();
    logger.add_handler(std::make_unique<RotatingFileHandler>(dir.path("log")));
  }
  std::string file() const { return dir.read("log"); }

  TempDir dir;
  CustomLogger logger{output::kLoggerName};
};

// All cases go into one file in turn, so a wrong case shows up as a mismatch of the whole file
// rather than as a named case.
TEST_F(CustomLoggerTest, StripsTrailingWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string written;
    std::string recorded;
  };
  const Case cases[] = {
      {"line feed", "text\n", "text"},
      {"ASCII white space", "text \t\v\f\r\n", "text"},
      {"separators 1C-1F", "text\x1c\x1d\x1e\x1f", "text"},
      {"next line U+0085", "text\xc2\x85", "text"},
      {"no-break space U+00A0", "text\xc2\xa0", "text"},
      {"ogham space U+1680", "text\xe1\x9a\x80", "text"},
      {"en quad U+2000 and hair space U+200A", "text\xe2\x80\x80\xe2\x80\x8a", "text"},
      {"line and paragraph separators", "text\xe2\x80\xa8\xe2\x80\xa9", "text"},
      {"narrow no-break U+202F, math space U+205F", "text\xe2\x80\xaf\xe2\x81\x9f", "text"},
      {"ideographic space U+3000", "text\xe3\x80\x80", "text"},
      {"zero width space U+200B is not white space", "text\xe2\x80\x8b", "text\xe2\x80\x8b"},
      {"inner white space stays", " a \t b\r\n", " a \t b"},
      {"percent is no format", "100% %s %d %%\n", "100% %s %d %%"},
      {"only white space", " \t\xc2\xa0\n", ""},
  };
  // Each case adds its recorded text plus the line feed the handler appends, so the
  // all-white-space case expects an empty line, not nothing.
  std::string want;
  for (const Case& c : cases) {
    logger.write(c.written);
    want += c.recorded + "\n";
  }
  EXPECT_EQ(file(), want);
}

// The two streams share one logger and a clock that always returns the same instant. The expected
// lines show that a stream holds partial text until a line feed. That is why err's "oops " is
// recorded only after out's "dump" and "rows", and why one write of two lines gives two stamped
// records. The expected lines also show that trailing white space is stripped from each record, so
// a bare line feed records just the stamp.
TEST_F(CustomLoggerTest, StampingStreamsWriteOneRecordPerLine) {
  const std::time_t at = output_test::utc(2024, 3, 7, 9, 5, 2);
  output::CustomIO out(logger, "", [at] { return at; });
  output::CustomIO err(logger, " STDERR:", [at] { return at; });
  out.write("\n");
  err.write("\n");
  out.write("banner  \r\n");
  err.write("oops ");
  out.write("dump\nrows\n");
  err.write("\n");
  EXPECT_EQ(file(),
            "[Thu Mar  7 09:05:02 2024]\n"
            "[Thu Mar  7 09:05:02 2024]  STDERR:\n"
            "[Thu Mar  7 09:05:02 2024]  banner\n"
            "[Thu Mar  7 09:05:02 2024]  dump\n"
            "[Thu Mar  7 09:05:02 2024]  rows\n"
            "[Thu Mar  7 09:05:02 2024]  STDERR: oops\n");
}

// The second shutdown must not throw. The write in between never reaches the closed file.
TEST_F(CustomLoggerTest, ShutdownClosesTheFileAndLaterWritesAreDropped) {
  logger.write("before\n");
  logger.shutdown();
  logger.write("after\n");
  logger.shutdown();
  EXPECT_EQ(file(), "before\n");
}

// With no handler a write is dropped without throwing. A handler added later receives only the
// records written after it was added.
TEST(CustomLoggerNoFileTest, WithoutWriterRecordsGoNowhere) {
  TempDir dir;
  CustomLogger logger(output::kLoggerName);
  EXPECT_EQ(logger.name(), "tolvek");
  EXPECT_NO_THROW(logger.write("dropped\n"));
  logger.add_handler(std::make_unique<RotatingFileHandler>(dir.path("log")));
  logger.write("kept\n");
  EXPECT_EQ(dir.read("log"), "kept\n");
}

}  // namespace
