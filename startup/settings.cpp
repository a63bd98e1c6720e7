/*
 * Holds the settings as an ordered list of name and JSON value pairs, and builds them in layers:
 * the constructor's defaults, then merge_config for the parsed configuration file, then
 * apply_command_line. get and set search the list by name from the front. set replaces a value in
 * place, so a name keeps its first position, and it appends names not seen before. is_set and
 * equals_true are the truth rules that the layers use to decide whether a value counts.
 */
#include "startup/settings.h"

#include <cmath>

#include "http/handler.h"
#include "startup/startup_error.h"

namespace startup {

namespace {

// Zero and one are recognised only by their digit text.
bool integer_is_zero(const json::Integer& i) { return i.digits == "0"; }
bool integer_is_one(const json::Integer& i) { return i.digits == "1"; }

}  // namespace

bool is_set(const json::Value& v) {
  if (v.is_null()) return false;
  if (v.is_bool()) return v.as_bool();
  if (v.is_integer()) return !integer_is_zero(v.as_integer());
  if (v.is_double()) return v.as_double() != 0.0;  // NaN counts as set
  if (v.is_string()) return !v.as_string().empty();
  if (v.is_array()) return !v.as_array().empty();
  // Every other kind has been handled by now, so what is left is an object.
  return !v.as_object().empty();
}

bool equals_true(const json::Value& v) {
  if (v.is_bool()) return v.as_bool();
  if (v.is_integer()) return integer_is_one(v.as_integer());
  if (v.is_double()) return v.as_double() == 1.0;
  return false;
}

Settings::Settings() {
  entries_.emplace_back("logrotate", json::Value());
  entries_.emplace_back("port", json::Value());
  entries_.emplace_back("cert", json::Value("cert.pem"));
  entries_.emplace_back("cacert", json::Value("cacert.pem"));
  entries_.emplace_back("ssl", json::Value(true));
  entries_.emplace_back("sockettimeout", json::Value(http::kDefaultTimeout));
}

const json::Value& Settings::get(std::string_view name) const {
  // Missing names get a shared static null, so that the result can still be returned by reference.
  static const json::Value null_value;
  for (const auto& [key, value] : entries_)
    if (key == name) return value;
  return null_value;
}

void Settings::set(std::string_view name, json::Value v) {
  for (auto& [key, value] : entries_) {
    if (key == name) {
      value = std::move(v);
      return;
    }
  }
  entries_.emplace_back(std::string(name), std::move(v));
}

void merge_config(Settings& s, const json::Value& config) {
  if (config.is_object()) {
    for (const auto& [name, value] : config.as_object()) s.set(name, value);
    return;
  }
  if (config.is_array()) {
    // Every pair is checked before any is applied, so a malformed array leaves the settings
    // unchanged.
    for (const auto& pair : config.as_array()) {
      if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_string())
        throw StartupError(
            "Error:  configuration array elements must be [name, value] pairs with a text name", 1);
    }
    for (const auto& pair : config.as_array())
      s.set(pair.as_array()[0].as_string(), pair.as_array()[1]);
    return;
  }
  if (config.is_string() && config.as_string().empty()) return;
  // The message names the kind of value found; a non-empty text also ends up here and is reported
  // as "a text".
  const char* kind = config.is_string()   ? "a text"
                     : config.is_number() ? "a number"
                     : config.is_bool()   ? (config.as_bool() ? "true" : "false")
                                          : "null";
  throw StartupError(std::string("Error:  configuration must be a JSON object, not ") + kind, 1);
}

void apply_command_line(Settings& s, const CommandLineValues& cl) {
  if (cl.nossl) s.set("ssl", json::Value(false));
  // The default port follows the ssl value as it stands after --nossl: 8443 when it equals true,
  // otherwise 8080. A port from the configuration that counts as set is kept.
  if (!is_set(s.get("port"))) {
    s.set("port", json::Value::integer(8443));
    if (!equals_true(s.get("ssl"))) s.set("port", json::Value::integer(8080));
  }
  // On the command line, zero or empty means "not given": a port of 0, an empty path or a time-out
  // of 0 leaves the merged value in place.
  if (cl.port && cl.port->digits != "0") s.set("port", json::Value(*cl.port));
  if (cl.logrotate && !cl.logrotate->empty()) s.set("logrotate", json::Value(*cl.logrotate));
  if (cl.cert && !cl.cert->empty()) s.set("cert", json::Value(*cl.cert));
  if (cl.cacert && !cl.cacert->empty()) s.set("cacert", json::Value(*cl.cacert));
  if (cl.sockettimeout && *cl.sockettimeout != 0.0)
    s.set("sockettimeout", json::Value(*cl.sockettimeout));
}

}  // namespace startup
