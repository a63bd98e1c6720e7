// The help text and the usage lines: golden texts, narrow and wide layouts,
// and the width taken from COLUMNS.
#include "startup/help_layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace startup {
namespace {

// Binary mode keeps the golden text byte for byte, line endings included; a missing file throws,
// which Google Test reports as a failure of the calling test.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FormatHelp, MatchesGoldenTexts) {
  // 78 and 198 are what help_width gives with COLUMNS unset and with COLUMNS set to 200; each
  // width has its own golden file.
  for (int width : {78, 198, 50}) {
    SCOPED_TRACE(width);
    const std::string golden =
        read_file(std::string(TOLVEK_TEST_DATA) + "/help/tolvek_" + std::to_string(width) + ".txt");
    EXPECT_EQ(format_help("tolvek", "1.0.0", width), golden);
  }
}

TEST(FormatHelp, SmallWidthMovesTheHelpColumnLeft) {
  // Width 30: help column at 10, help text wrapped at 20.
  const std::string help = format_help("tolvek", "1.0.0", 30);
  // "show this help message" would need 22 of the 20 columns left after the help column, so
  // "message" wraps to the next line.
  EXPECT_NE(help.find("\n  -h, --help\n          show this help\n          message and exit\n"),
            std::string::npos)
      << help;
  // The description is never wrapped narrower than 11 columns.
  EXPECT_NE(format_help("p", "1", 2).find("\n\nSelvane,\nversion=1\n\n"), std::string::npos);
}

TEST(FormatHelp, CutsAWordLongerThanTheWidth) {
  const std::string version(30, 'v');
  const std::string help = format_help("tolvek", version, 20);
  // "Selvane, version=" is 17 columns, so the first line takes three v's to reach 20, the next
  // line takes a full 20, and the last takes the remaining 7 (3 + 20 + 7 = 30).
  EXPECT_NE(help.find("\n\nSelvane, version=vvv\n" + std::string(20, 'v') + "\nvvvvvvv\n\n"),
            std::string::npos)
      << help;
}

TEST(FormatUsage, BreaksBetweenItemsUnderTheFirstItem) {
  // "usage: " (7) plus 30 plus a space puts the first item, and every wrapped line, at column 38;
  // adding " [-c cert.pem]" would take the first line from 67 to 81 columns.
  const std::string prog(30, 'p');
  const std::string indent(38, ' ');
  EXPECT_EQ(format_usage(prog, 78), "usage: " + prog + " [-h] [-l [logfile]] [-p PORT]\n" + indent +
                                        "[-c cert.pem] [-ca cacert.pem]\n" + indent +
                                        "[-cfg tolvek.cfg] [-n]\n");
  // Fits exactly: no break.
  const std::string one_line =
      "usage: tolvek [-h] [-l [logfile]] [-p PORT] [-c cert.pem] [-ca cacert.pem] "
      "[-cfg tolvek.cfg] [-n]\n";
  // The line is 97 characters without its newline, so it fits a width of 97 exactly and breaks at
  // 96.
  EXPECT_EQ(format_usage("tolvek", static_cast<int>(one_line.size()) - 1), one_line);
  EXPECT_NE(format_usage("tolvek", static_cast<int>(one_line.size()) - 2), one_line);
}

TEST(FormatUsage, LongProgramNameGetsALineOfItsOwn) {
  const std::string prog(60, 'p');
  // At 60 characters the name stands alone, and the items continue at an indent of 7, the length
  // of "usage: ".
  EXPECT_EQ(format_usage(prog, 78),
            "usage: " + prog +
                "\n"
                "       [-h] [-l [logfile]] [-p PORT] [-c cert.pem] [-ca cacert.pem]\n"
                "       [-cfg tolvek.cfg] [-n]\n");
  // Names are measured in characters, not bytes: 30 two-byte letters are short.
  std::string wide;
  // These 60 bytes are 30 characters, so [-h] staying on the first line shows that characters are
  // counted.
  for (int i = 0; i < 30; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(format_usage(wide, 78).find("usage: " + wide + " [-h] [-l [logfile]] [-p PORT]\n"), 0u);
}

TEST(FormatUsage, KeepsEveryItemInOrderAtAnyWidth) {
  const std::string items =
      "[-h] [-l [logfile]] [-p PORT] [-c cert.pem] [-ca cacert.pem] [-cfg tolvek.cfg] [-n]";
  for (const std::string prog : {"tolvek", "a-rather-long-program-name-for-a-service"}) {
    for (int width = -2; width <= 120; ++width) {
      SCOPED_TRACE(prog + " @ " + std::to_string(width));
      const std::string usage = format_usage(prog, width);
      ASSERT_EQ(usage.rfind("usage: " + prog, 0), 0u);
      ASSERT_EQ(usage.back(), '\n');
      // Collapse the line breaks and indentation: the items come back whole.
      std::istringstream in(usage.substr(7 + prog.size()));
      std::string word, joined;
      while (in >> word) joined += (joined.empty() ? "" : " ") + word;
      EXPECT_EQ(joined, items);
      // A line wider than the width holds a single item (or the first one).
      std::istringstream lines(usage);
      std::string line;
      int n = 0;
      while (std::getline(lines, line)) {
        // The first line is skipped because it carries the prefix; "] [" marks two items on one
        // line, unlike the inner " [" of "[-l [logfile]]".
        if (n++ > 0 && static_cast<int>(line.size()) > width) {
          EXPECT_EQ(line.find("] ["), std::string::npos) << line;
        }
      }
    }
  }
}

// Sets COLUMNS and points standard output at /dev/null (no terminal) for one
// test, then puts both back.
class HelpWidth : public ::testing::Test {
 protected:
  // COLUMNS is saved only when set, so TearDown can tell unset from empty, and the empty string is
  // one of the cases below.
  void SetUp() override {
    if (const char* c = std::getenv("COLUMNS")) saved_columns_ = c;
    saved_stdout_ = dup(STDOUT_FILENO);
    ASSERT_GE(saved_stdout_, 0);
    const int null_fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(null_fd, 0);
    ASSERT_GE(dup2(null_fd, STDOUT_FILENO), 0);
    close(null_fd);
  }
  void TearDown() override {
    if (saved_stdout_ >= 0) {
      dup2(saved_stdout_, STDOUT_FILENO);
      close(saved_stdout_);
    }
    if (saved_columns_) {
      setenv("COLUMNS", saved_columns_->c_str(), 1);
    } else {
      unsetenv("COLUMNS");
    }
  }
  std::optional<std::string> saved_columns_;
  // -1 until SetUp's dup succeeds, and in that case TearDown restores nothing.
  int saved_stdout_ = -1;
};

TEST_F(HelpWidth, TakesColumnsWhenItIsAPositiveWholeNumber) {
  // Accepted values give COLUMNS minus 2 with no lower bound ("1" gives -1); surrounding spaces
  // and a plus sign are accepted, and anything else gives 78.
  const std::pair<const char*, int> cases[] = {
      {"200", 198}, {" 100 ", 98}, {"+50", 48},  {"1", -1}, {"0", 78},
      {"-5", 78},   {"abc", 78},   {"12.5", 78}, {"", 78},
  };
  for (const auto& [columns, width] : cases) {
    SCOPED_TRACE(columns);
    setenv("COLUMNS", columns, 1);
    EXPECT_EQ(help_width(), width);
  }
  unsetenv("COLUMNS");
  EXPECT_EQ(help_width(), 78);
}

}  // namespace
}  // namespace startup
