// The words of the command line that are numbers: the values of --port and
// --sockettimeout, the negative numbers taken as values rather than options,
// and COLUMNS.
#pragma once
#include <optional>
#include <string_view>

#include "json/value.h"

namespace startup {

// A whole decimal number with optional sign and surrounding white space, as
// canonical digits (no leading zeros, never "-0").
std::optional<json::Integer> parse_integer(std::string_view raw);

// A decimal number with optional sign, fraction and exponent, and white space
// around it.  Values beyond the range of double become infinity or zero.
std::optional<double> parse_float(std::string_view raw);

// -5, -12, -0.5, -.5: taken as values, not as options.
bool looks_like_negative_number(std::string_view word);

}  // namespace startup
