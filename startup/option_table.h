// The command line's options in one table.  The reader, the usage line and
// the option list of the help are all driven by it, so an option is added or
// changed in this one place.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace startup {

enum class Arity { kFlag, kOptionalValue, kValue };
enum class ValueType { kNone, kText, kInteger, kFloat };
enum class Field { kHelp, kLogrotate, kPort, kCert, kCacert, kConfig, kNossl, kSockettimeout };

struct OptionSpec {
  std::string_view short_form;  // empty when the option has none
  std::string_view long_form;
  Arity arity;
  ValueType type;
  std::string_view placeholder;  // empty for flags
  std::string_view help;         // empty: hidden from usage and help
  Field field;
};

// Definition order: it is the order of the help, of the usage line and of
// the candidates named by an ambiguous abbreviation.
inline constexpr OptionSpec kOptions[] = {
    {"-h", "--help", Arity::kFlag, ValueType::kNone, "", "show this help message and exit",
     Field::kHelp},
    {"-l", "--logrotate", Arity::kOptionalValue, ValueType::kText, "logfile",
     "log the server output to logfile instead of to stdout", Field::kLogrotate},
    {"-p", "--port", Arity::kValue, ValueType::kInteger, "PORT",
     "override default listening port (SSL=8443, NoSSL=8080)", Field::kPort},
    {"-c", "--cert", Arity::kValue, ValueType::kText, "cert.pem",
     "override server certificate to be sent to clients", Field::kCert},
    {"-ca", "--cacert", Arity::kValue, ValueType::kText, "cacert.pem",
     "override CA bundle to be used for client validation", Field::kCacert},
    {"-cfg", "--config", Arity::kValue, ValueType::kText, "tolvek.cfg",
     "specify configuration file location", Field::kConfig},
    {"-n", "--nossl", Arity::kFlag, ValueType::kNone, "", "no HTTPS/SSL support, HTTP only",
     Field::kNossl},
    {"", "--sockettimeout", Arity::kValue, ValueType::kFloat, "", "", Field::kSockettimeout},
};

// `parts` with `separator` between each two.
inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace startup
