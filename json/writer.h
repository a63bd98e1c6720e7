// The two JSON text forms in which stored data leaves the system.  Both are
// pure ASCII and write scalars alike.
//  - row form: compact, object members in stored order;
//  - dump form: members sorted by key (code point order), 4-blank indentation.
#pragma once
#include <string>
#include <string_view>

#include "json/value.h"

namespace json {

// "..." with \" \\ \b \f \n \r \t, \u00XX for other controls and for
// everything above U+007E (surrogate pairs above U+FFFF).
void write_string(std::string& out, std::string_view utf8);
// Shortest round-trip text: positional for decimal exponents -4..15 ("100.0",
// "0.0001"), else "1e+16" / "1.5e-07"; "-0.0", "NaN", "Infinity", "-Infinity".
void write_double(std::string& out, double d);

void write_row(std::string& out, const Value& v);
// `depth` is the depth of `v` in the surrounding text (0 for the outermost).
void write_dump(std::string& out, const Value& v, int depth = 0);
// Appends a line feed and 4 * depth blanks.
void write_newline_indent(std::string& out, int depth);

std::string to_row(const Value& v);
std::string to_dump(const Value& v);

}  // namespace json
