// The settings table: unset / equals-true tests and the precedence of the
// defaults, the configuration file and the command line.
#include "startup/settings.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "startup/startup_error.h"

namespace startup {
namespace {

// Only true, 1 and 1.0 equal true; null, false, zeros including -0, the empty string and empty
// containers are unset, while "true", "0", 2 and [0] are set but not true.
TEST(Settings, UnsetAndEqualsTrue) {
  struct Case {
    const char* json;
    bool set, is_true;
  } cases[] = {
      {"null", false, false}, {"false", false, false},   {"0", false, false},
      {"0.0", false, false},  {"\"\"", false, false},    {"[]", false, false},
      {"{}", false, false},   {"true", true, true},      {"1", true, true},
      {"1.0", true, true},    {"\"true\"", true, false}, {"2", true, false},
      {"-0", false, false},   {"[0]", true, false},      {"\"0\"", true, false},
  };
  for (const auto& c : cases) {
    json::Value v = json::parse(c.json);
    EXPECT_EQ(is_set(v), c.set) << c.json;
    EXPECT_EQ(equals_true(v), c.is_true) << c.json;
  }
}

// Before any command line is applied the port is null, and the entries come out in this order.
TEST(Settings, DefaultsInOrder) {
  Settings s;
  std::string names;
  for (const auto& [name, value] : s.entries()) names += name + " " + json::to_row(value) + ";";
  EXPECT_EQ(names,
            "logrotate null;port null;cert \"cert.pem\";cacert \"cacert.pem\";ssl true;"
            "sockettimeout 0.15;");
}

// Applies f to a default CommandLineValues, so each case sets only the fields it names.
CommandLineValues with(std::function<void(CommandLineValues&)> f) {
  CommandLineValues cl;
  f(cl);
  return cl;
}

TEST(Settings, Precedence) {
  struct Case {
    const char* name;
    const char* config;  // JSON text, or nullptr for no file
    CommandLineValues cl;
    const char* expected;  // the final settings in row form, keys in order
  } cases[] = {
      {"defaults",
       nullptr,
       {},
       R"(logrotate=null port=8443 cert="cert.pem" cacert="cacert.pem" ssl=true sockettimeout=0.15)"},
      {"-n alone gives 8080", nullptr, with([](auto& c) { c.nossl = true; }),
       R"(logrotate=null port=8080 cert="cert.pem" cacert="cacert.pem" ssl=false sockettimeout=0.15)"},
      {"configured port stays with -n", R"({"port": 9000})", with([](auto& c) { c.nossl = true; }),
       R"(logrotate=null port=9000 cert="cert.pem" cacert="cacert.pem" ssl=false sockettimeout=0.15)"},
      {"config port 0 means default",
       R"({"port": 0})",
       {},
       R"(logrotate=null port=8443 cert="cert.pem" cacert="cacert.pem" ssl=true sockettimeout=0.15)"},
      {"text true turns TLS off",
       R"({"ssl": "true"})",
       {},
       R"(logrotate=null port=8080 cert="cert.pem" cacert="cacert.pem" ssl="true" sockettimeout=0.15)"},
      {"ssl 1 keeps TLS on",
       R"({"ssl": 1})",
       {},
       R"(logrotate=null port=8443 cert="cert.pem" cacert="cacert.pem" ssl=1 sockettimeout=0.15)"},
      {"-p 0 counts as absent", nullptr, with([](auto& c) { c.port = json::Integer{"0"}; }),
       R"(logrotate=null port=8443 cert="cert.pem" cacert="cacert.pem" ssl=true sockettimeout=0.15)"},
      {"command line wins",
       R"({"port": 1, "cert": "a", "cacert": "b", "sockettimeout": 2, "logrotate": "x"})",
       with([](auto& c) {
         // A negative port from the command line is kept as given: -5 wins over the file's 1.
         c.port = json::Integer{"-5"};
         c.cert = "c.pem";
         c.cacert = "ca.pem";
         c.sockettimeout = 0.5;
         c.logrotate = "y.log";
       }),
       R"(logrotate="y.log" port=-5 cert="c.pem" cacert="ca.pem" ssl=true sockettimeout=0.5)"},
      {"empty values and 0 count as absent", R"({"logrotate": "x", "sockettimeout": 0})",
       with([](auto& c) {
         // Empty text and 0.0 leave the file's values in place; the file's sockettimeout of 0
         // still replaces the default, unlike a file port of 0, which ends at 8443.
         c.logrotate = "";
         c.cert = "";
         c.sockettimeout = 0.0;
       }),
       R"(logrotate="x" port=8443 cert="cert.pem" cacert="cacert.pem" ssl=true sockettimeout=0)"},
      {"pairs, last wins, extras appended",
       R"([["port", 1], ["port", 2], ["extra", [1]]])",
       {},
       R"(logrotate=null port=2 cert="cert.pem" cacert="cacert.pem" ssl=true sockettimeout=0.15 extra=[1])"},
      {"empty text changes nothing",
       R"("")",
       {},
       R"(logrotate=null port=8443 cert="cert.pem" cacert="cacert.pem" ssl=true sockettimeout=0.15)"},
      {"false ssl cannot be undone",
       R"({"ssl": false})",
       {},
       R"(logrotate=null port=8080 cert="cert.pem" cacert="cacert.pem" ssl=false sockettimeout=0.15)"},
  };
  // Each case starts from fresh defaults; a file given as a list of name and value pairs applies
  // in order, so the later port wins and unknown names follow the defaults.
  for (const auto& c : cases) {
    Settings s;
    // apply_command_line runs even without a file and fills in the port: 8443 when ssl equals true
    // and 8080 otherwise, so the text "true" gives 8080 and 1 gives 8443.
    if (c.config) merge_config(s, json::parse(c.config));
    apply_command_line(s, c.cl);
    std::string got;
    for (const auto& [name, value] : s.entries())
      got += (got.empty() ? "" : " ") + name + "=" + json::to_row(value);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A list that is not of [name, value] pairs, such as [1], [[1, 2]] or [["a"]], throws StartupError
// just as the scalars do, null included; the empty string does not, as the precedence table shows.
TEST(Settings, ConfigValuesThatAreNoTable) {
  for (const char* text : {"5", "true", "false", "null", "\"x\"", "[1]", "[[1, 2]]", "[[\"a\"]]"}) {
    Settings s;
    EXPECT_THROW(merge_config(s, json::parse(text)), StartupError) << text;
  }
}

}  // namespace
}  // namespace startup
