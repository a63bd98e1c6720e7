// The witness write's body pipeline and path rules, kept apart from the
// connection so they can be tested and fuzzed on their own.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace http {
class HTTPHandler;
}

namespace service {

class NestedDict;
class Store;

// A declared body length above this fails like a malformed one.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Content-Length value: blanks around the digits and a sign allowed.
// nullopt for anything else, for negative values and values above the bound.
std::optional<std::size_t> parse_content_length(std::string_view value);

// Strict UTF-8 check, then exactly one JSON value as standard JSON text
// (white space around tokens, no raw controls in strings) with the reader's
// extensions.  Throws http::RequestError (ill-formed UTF-8) or
// json::ParseError.
json::Value parse_witness_body(std::string_view body);

// Piece `n` of `path` cut at every '/' (piece 0 is the text before the first
// '/'); nullopt when the path has fewer than `n` slashes.
std::optional<std::string_view> path_piece(std::string_view path, std::size_t n);
// Document name (piece 2 of the path cut at '/'); nullopt with fewer than two '/'.
std::optional<std::string> document_name(std::string_view path);
// The document name up to its first ':'.
std::string cluster_id(std::string_view document_name);

// The witness write route: document name from the request path as it arrived,
// Content-Length, body, and only when all of them pass the store, then 201.
// Every failure throws before the store is touched.
void witness_write(http::HTTPHandler& handler, Store& qdb);

// The audit view route on the decoded request path: nothing at all when a key
// marker is missing, else the header piece, one piece per row, the closing piece.
void audit_view(http::HTTPHandler& handler, NestedDict& qdb);

}  // namespace service
