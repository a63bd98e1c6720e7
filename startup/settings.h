// The settings table and the rules that build it: defaults, then the
// configuration file, then the command line.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace startup {

inline constexpr const char* kDefaultConfigPath = "/usr/local/etc/tolvek/tolvek.cfg";
inline constexpr const char* kDefaultLogPath = "/var/log/tolvek/tolvek.log";

// What the command line said; fields are named after the long options.
struct CommandLineValues {
  bool help = false;
  std::optional<std::string> logrotate;
  std::optional<json::Integer> port;
  std::optional<std::string> cert;
  std::optional<std::string> cacert;
  std::string config = kDefaultConfigPath;
  bool nossl = false;
  std::optional<double> sockettimeout;
};

// Unset: missing, null, false, a number equal to 0, "", [] or {}.
bool is_set(const json::Value& v);
// true, or a number equal to 1.
bool equals_true(const json::Value& v);

class Settings {
 public:
  Settings();                                           // the six defaults, in order
  const json::Value& get(std::string_view name) const;  // null when missing
  void set(std::string_view name, json::Value v);       // replace or append
  const std::vector<std::pair<std::string, json::Value>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, json::Value>> entries_;
};

// Merges a parsed configuration value (object, or array of two-element
// arrays; "" and [] change nothing).  Throws StartupError for other values.
void merge_config(Settings& s, const json::Value& config);
// Precedence rules 3..9: the command line over the merged settings.
void apply_command_line(Settings& s, const CommandLineValues& cl);

}  // namespace startup
