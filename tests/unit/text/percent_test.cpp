#include "text/percent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.h"

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(DecodeGetPath, Table) {
  // Inputs are request paths as the front end hands them over: one character
  // per request byte, so a raw byte 0xE9 arrives as U+00E9.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/plain/", "/plain/"},
      {"%2F", "/"},
      {"/a%2fb/", "/a/b/"},
      {"/a%2Fb/", "/a/b/"},
      {"/x%0Ay", "/x\ny"},
      {std::string("/x%00y"), std::string("/x\0y", 4)},
      {"/a+b%20c", "/a+b c"},      // no '+' handling
      {"/%C3%A9/", "/\xC3\xA9/"},  // escaped UTF-8 is decoded
      {"/%E2%82%AC", "/\xE2\x82\xAC"},
      {"/%E2%82/", "/" + kFFFD + "/"},  // one replacement for a cut sequence
      {"/%F0%80%80", "/" + kFFFD + kFFFD + kFFFD},
      {"/%FF/", "/" + kFFFD + "/"},
      {"/%ED%A0%80", "/" + kFFFD + kFFFD + kFFFD},  // no surrogates from a path
      {"/100%", "/100%"},                           // a bad '%' stays
      {"/%zz%4", "/%zz%4"},
      {"/%%41", "/%A"},
      {"/%2", "/%2"},
      {"%252F", "%2F"},  // decoded once only
      {"/witness/audit?key=%5B%22c1%22%5D&include", "/witness/audit?key=[\"c1\"]&include"},
      // A character above U+007F splits the stretches and stays itself.
      {"/\xC3\xA9%41",
       "/\xC3\xA9"
       "A"},
      {"/%C3\xC3\xA9%A9", "/" + kFFFD + "\xC3\xA9" + kFFFD},
      // Without a '%' the path is returned as it came, whatever it holds.
      {"/\xC3\xBF/", "/\xC3\xBF/"},
  };
  for (const auto& [in, want] : cases) {
    const std::string got = text::decode_get_path(in);
    EXPECT_EQ(got, want) << testing::PrintToString(in);
    EXPECT_TRUE(text::is_valid_utf8(got)) << testing::PrintToString(in);
  }
}

}  // namespace
