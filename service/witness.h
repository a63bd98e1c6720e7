// The witness write's body pipeline and path rules, kept apart from the
// connection so they can be tested and fuzzed on their own.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace service {

// A declared body length above this fails like a malformed one.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Content-Length value: blanks around the digits and a sign allowed.
// nullopt for anything else, for negative values and values above the bound.
std::optional<std::size_t> parse_content_length(std::string_view value);

// Strict UTF-8 check, then every character outside 33..126 becomes '1', then
// exactly one JSON value.  Throws (json::ParseError or std::runtime_error).
json::Value parse_witness_body(std::string_view body);

// Document name (piece 2 of the path cut at '/'); nullopt with fewer than two '/'.
std::optional<std::string> document_name(std::string_view path);
// The document name up to its first ':'.
std::string cluster_id(std::string_view document_name);

}  // namespace service
