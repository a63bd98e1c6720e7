// Lets GoogleTest print json::Value in failure messages as its row form.
#pragma once
#include <ostream>

#include "json/value.h"
#include "json/writer.h"

namespace json {
inline void PrintTo(const Value& v, std::ostream* os) { *os << to_row(v); }
}  // namespace json
