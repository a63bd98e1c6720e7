// The public JSON parsing test suite: y_* must be accepted, n_* rejected,
// i_* may go either way but must not crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "json/reader.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSuiteDir = fs::path(TOLVEK_SHARED_DIR) / "jsontestsuite" / "test_parsing";

// Our reader takes NaN, Infinity and -Infinity as numbers (witness bodies
// and configuration files may hold them), so these three n_* files, which
// hold exactly those tokens, are expected to parse.
const std::set<std::string> kAcceptedByDesign = {
    "n_number_NaN.json",
    "n_number_infinity.json",
    "n_number_minus_infinity.json",
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the service does with such bytes: ill-formed UTF-8 and a leading
// byte-order mark are refused before the reader sees them.
bool accepted(const std::string& bytes) {
  if (!text::is_valid_utf8(bytes) || bytes.rfind("\xEF\xBB\xBF", 0) == 0) return false;
  try {
    json::parse(bytes);
    return true;
  } catch (const json::ParseError&) {
    return false;
  }
}

std::vector<fs::path> suite_files() {
  std::vector<fs::path> files;
  if (fs::is_directory(kSuiteDir)) {
    for (const auto& entry : fs::directory_iterator(kSuiteDir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".json")
        files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(JsonParsingSuite, EveryFileHasTheExpectedOutcome) {
  const std::vector<fs::path> files = suite_files();
  ASSERT_FALSE(files.empty()) << "no suite files in " << kSuiteDir;
  int yes = 0, no = 0, either = 0;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    const bool got = accepted(read_file(file));
    switch (name[0]) {
      case 'y':
        ++yes;
        EXPECT_TRUE(got) << name << " rejected";
        break;
      case 'n':
        ++no;
        EXPECT_EQ(got, kAcceptedByDesign.count(name) == 1) << name;
        break;
      case 'i':
        ++either;
        break;
      default:
        ADD_FAILURE() << "unexpected file " << name;
    }
  }
  EXPECT_GT(yes, 50);
  EXPECT_GT(no, 100);
  EXPECT_GT(either, 10);
  for (const std::string& name : kAcceptedByDesign)
    EXPECT_TRUE(fs::exists(kSuiteDir / name)) << name;
}

// The reader alone, without the UTF-8 gate: raw bytes of any kind, ill-formed
// inside strings included, give a value or a ParseError and nothing else.
TEST(JsonParsingSuite, ReaderCopesWithRawBytes) {
  const std::vector<fs::path> files = suite_files();
  ASSERT_FALSE(files.empty()) << "no suite files in " << kSuiteDir;
  for (const fs::path& file : files) {
    const std::string bytes = read_file(file);
    try {
      json::parse(bytes);
    } catch (const json::ParseError&) {
    }
    if (!text::is_valid_utf8(bytes)) {
      EXPECT_NE(file.filename().string()[0], 'y') << file.filename();
    }
  }
}

}  // namespace
