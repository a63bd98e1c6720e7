// Command-line reading: values by every rule, and the error messages.
#include "startup/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The tables name only the fields a case changes; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace startup {
namespace {

using Words = std::vector<std::string>;

std::string describe(const CommandLineValues& v) {
  std::ostringstream s;
  s << "help=" << v.help << " logrotate=" << (v.logrotate ? "'" + *v.logrotate + "'" : "-")
    << " port=" << (v.port ? v.port->digits : "-")
    << " cert=" << (v.cert ? "'" + *v.cert + "'" : "-")
    << " cacert=" << (v.cacert ? "'" + *v.cacert + "'" : "-") << " config='" << v.config << "'"
    << " nossl=" << v.nossl << " sockettimeout=";
  if (v.sockettimeout) {
    s << std::setprecision(17) << *v.sockettimeout;
  } else {
    s << "-";
  }
  return s.str();
}

std::string describe(const Words& words) {
  std::string out;
  for (const std::string& w : words) out += "[" + w + "]";
  return out;
}

struct ValueCase {
  Words words;
  CommandLineValues expected;
};

json::Integer port(const char* digits) { return json::Integer{digits}; }

TEST(ParseCommandLine, ReadsValuesByEveryRule) {
  const std::string log = kDefaultLogPath;
  const ValueCase cases[] = {
      {{}, {}},
      // Values as the next word, behind '=', attached to a single letter.
      {{"-p", "443"}, {.port = port("443")}},
      {{"-p=443"}, {.port = port("443")}},
      {{"--port=443"}, {.port = port("443")}},
      {{"-p443"}, {.port = port("443")}},
      {{"--cert", "my.pem"}, {.cert = "my.pem"}},
      {{"-c=x"}, {.cert = "x"}},
      {{"-ca=ca.pem"}, {.cacert = "ca.pem"}},
      {{"-cfg="}, {.config = ""}},
      {{"-c", ""}, {.cert = ""}},
      // Multi-letter short forms take no attached value; "-c" does.
      {{"-cax"}, {.cert = "ax"}},
      {{"-cfgx"}, {.cert = "fgx"}},
      {{"-ca", "x"}, {.cacert = "x"}},
      {{"-cfg", "x"}, {.config = "x"}},
      // Long options shortened to an unshared beginning.
      {{"--log", "x"}, {.logrotate = "x"}},
      {{"--po", "1"}, {.port = port("1")}},
      {{"--ce", "x"}, {.cert = "x"}},
      {{"--ca", "x"}, {.cacert = "x"}},
      {{"--co", "x"}, {.config = "x"}},
      {{"--co=x"}, {.config = "x"}},
      {{"--so", "0.5"}, {.sockettimeout = 0.5}},
      {{"--n"}, {.nossl = true}},
      {{"--h"}, {.help = true}},
      // Integers: sign, blanks around, leading zeros, any size.
      {{"-p", " 443 "}, {.port = port("443")}},
      {{"-p", "\t+0080\n"}, {.port = port("80")}},
      {{"-p", "-5"}, {.port = port("-5")}},
      {{"-p", "-0"}, {.port = port("0")}},
      {{"-p", "-000"}, {.port = port("0")}},
      {{"-p", "123456789012345678901234567890"}, {.port = port("123456789012345678901234567890")}},
      {{"-p",
        "\xC2\xA0"
        "7\xE3\x80\x80"},
       {.port = port("7")}},  // non-ASCII white space
      // Floats: fraction, exponent, negative numbers as values, range ends.
      {{"--sockettimeout", "1e-1"}, {.sockettimeout = 0.1}},
      {{"--sockettimeout", " 2 "}, {.sockettimeout = 2.0}},
      {{"--sockettimeout", "-.5"}, {.sockettimeout = -0.5}},
      {{"--sockettimeout=1."}, {.sockettimeout = 1.0}},
      {{"--sockettimeout", "+1.5E+2"}, {.sockettimeout = 150.0}},
      {{"--sockettimeout", "1e999"}, {.sockettimeout = HUGE_VAL}},
      {{"--sockettimeout=-1e999"}, {.sockettimeout = -HUGE_VAL}},
      {{"--sockettimeout", "1e-999"}, {.sockettimeout = 0.0}},
      {{"--sockettimeout", "0.000000000001e300"}, {.sockettimeout = 1e288}},
      // The optional value of -l.
      {{"-l"}, {.logrotate = log}},
      {{"-l", "server.log"}, {.logrotate = "server.log"}},
      {{"-lserver.log"}, {.logrotate = "server.log"}},
      {{"-l", ""}, {.logrotate = ""}},
      {{"-l", "-n"}, {.logrotate = log, .nossl = true}},
      {{"-l", "-5"}, {.logrotate = "-5"}},
      {{"-l", "-"}, {.logrotate = "-"}},
      {{"-l="}, {.logrotate = ""}},
      // Grouped flags, and a value option at the end of a group.
      {{"-nh"}, {.help = true, .nossl = true}},
      {{"-hn"}, {.help = true, .nossl = true}},
      {{"-np443"}, {.port = port("443"), .nossl = true}},
      {{"-np", "443"}, {.port = port("443"), .nossl = true}},
      {{"-nl"}, {.logrotate = log, .nossl = true}},
      {{"-ncax"}, {.cert = "ax", .nossl = true}},
      {{"-n=h"}, {.help = true, .nossl = true}},
      // The last value wins.
      {{"-p", "1", "--port", "2"}, {.port = port("2")}},
      {{"-l", "a", "-l"}, {.logrotate = log}},
      {{"-c", "a", "-cb"}, {.cert = "b"}},
      // Nothing after "--" is a problem when nothing follows it.
      {{"-n", "--"}, {.nossl = true}},
      {{"-p", "8443", "-c", "a", "-ca", "b", "-cfg", "c", "-n", "-l", "d", "--sockettimeout", "2"},
       {.logrotate = "d",
        .port = port("8443"),
        .cert = "a",
        .cacert = "b",
        .config = "c",
        .nossl = true,
        .sockettimeout = 2.0}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(describe(c.words));
    CommandLineValues got;
    ASSERT_NO_THROW(got = parse_command_line(c.words));
    EXPECT_EQ(describe(got), describe(c.expected));
  }
}

struct ErrorCase {
  Words words;
  std::string message;
};

TEST(ParseCommandLine, ReportsErrorsInTheParsersWords) {
  const ErrorCase cases[] = {
      // Ambiguous beginnings name every candidate in definition order.
      {{"--c"}, "ambiguous option: --c could match --cert, --cacert, --config"},
      {{"--c=x"}, "ambiguous option: --c=x could match --cert, --cacert, --config"},
      {{"-cf"}, "ambiguous option: -cf could match -c, -cfg"},
      {{"--"
        "=x"},
       "ambiguous option: --=x could match --help, --logrotate, --port, --cert, --cacert, "
       "--config, --nossl, --sockettimeout"},
      // A value that is missing.
      {{"-p"}, "argument -p/--port: expected one argument"},
      {{"-c", "-n"}, "argument -c/--cert: expected one argument"},
      {{"-ca", "--foo"}, "argument -ca/--cacert: expected one argument"},
      {{"--sockettimeout"}, "argument --sockettimeout: expected one argument"},
      {{"-p", "--", "5"}, "argument -p/--port: expected one argument"},
      {{"--sockettimeout", "-1e9"}, "argument --sockettimeout: expected one argument"},
      {{"-p", "-5."}, "argument -p/--port: expected one argument"},
      {{"-np"}, "argument -p/--port: expected one argument"},
      // A value that is no number.
      {{"-p", "abc"}, "argument -p/--port: invalid int value: 'abc'"},
      {{"-p", "1.5"}, "argument -p/--port: invalid int value: '1.5'"},
      {{"-p="}, "argument -p/--port: invalid int value: ''"},
      {{"-p", "1 2"}, "argument -p/--port: invalid int value: '1 2'"},
      {{"-p", "0x10"}, "argument -p/--port: invalid int value: '0x10'"},
      {{"--sockettimeout", "x"}, "argument --sockettimeout: invalid float value: 'x'"},
      {{"--sockettimeout", "nan"}, "argument --sockettimeout: invalid float value: 'nan'"},
      {{"--sockettimeout", "1e"}, "argument --sockettimeout: invalid float value: '1e'"},
      {{"--sockettimeout", "."}, "argument --sockettimeout: invalid float value: '.'"},
      // How the offending value is quoted.
      {{"-p", "it's"}, "argument -p/--port: invalid int value: \"it's\""},
      {{"-p", "a'b\"c"}, "argument -p/--port: invalid int value: 'a\\'b\"c'"},
      {{"-p", "a\\b\n\t\r\x01\x7f"},
       "argument -p/--port: invalid int value: 'a\\\\b\\n\\t\\r\\x01\\x7f'"},
      {{"-p", "\xff"}, "argument -p/--port: invalid int value: '\\udcff'"},
      {{"-p", "\xC3\xA9\xC2\x85"}, "argument -p/--port: invalid int value: '\xC3\xA9\\x85'"},
      // A value given to a flag.
      {{"--nossl=1"}, "argument -n/--nossl: ignored explicit argument '1'"},
      {{"-n=1"}, "argument -n/--nossl: ignored explicit argument '1'"},
      {{"--nossl=h"}, "argument -n/--nossl: ignored explicit argument 'h'"},  // no grouping
      {{"--help="}, "argument -h/--help: ignored explicit argument ''"},
      {{"-nx"}, "argument -n/--nossl: ignored explicit argument 'x'"},
      {{"-nxyz"}, "argument -n/--nossl: ignored explicit argument 'xyz'"},
      {{"-nhx"}, "argument -h/--help: ignored explicit argument 'x'"},
      // Words nobody takes, all named once the line has been read.
      {{"--foo", "x"}, "unrecognized arguments: --foo x"},
      {{"-h", "--foo"}, "unrecognized arguments: --foo"},
      {{"foo", "-x", "-", "-5"}, "unrecognized arguments: foo -x - -5"},
      {{"-p", "443", "444"}, "unrecognized arguments: 444"},
      {{"-n", "--", "-n", "x"}, "unrecognized arguments: -n x"},
      {{"-l", "--", "x"}, "unrecognized arguments: x"},
      {{"-- "}, "unrecognized arguments: -- "},
      // The first error wins; unrecognised words wait for the end; an
      // ambiguous word is found before any value is looked at.
      {{"-p", "abc", "--foo"}, "argument -p/--port: invalid int value: 'abc'"},
      {{"--foo", "-c"}, "argument -c/--cert: expected one argument"},
      {{"-p", "abc", "--c"}, "ambiguous option: --c could match --cert, --cacert, --config"},
      {{"--", "--c"}, "unrecognized arguments: --c"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(describe(c.words));
    try {
      const CommandLineValues got = parse_command_line(c.words);
      ADD_FAILURE() << "no error; read " << describe(got);
    } catch (const CommandLineError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace startup
