// JSON reader: exactly one value, with NaN / Infinity / -Infinity, exact
// integers, doubles through std::from_chars, \u escapes including lone
// surrogates (kept as generalised UTF-8), and a bounded nesting depth.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/value.h"

namespace json {

inline constexpr std::size_t kMaxDepth = 1000;

// What went wrong and where: line and column count from 1, offset from 0, all
// in characters (code points) of the input.
class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& message, std::size_t line, std::size_t column, std::size_t offset);
  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  std::size_t offset() const { return offset_; }

 private:
  std::string message_;
  std::size_t line_, column_, offset_;
};

// Parses UTF-8 text holding exactly one JSON value (white space around it
// allowed).  Throws ParseError.  Nesting deeper than `max_depth` arrays or
// objects is an error, reported without deep recursion.
Value parse(std::string_view text, std::size_t max_depth = kMaxDepth);

}  // namespace json
