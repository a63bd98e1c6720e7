// Structural equality of JSON values.
#include "json/value.h"

#include <cstring>

namespace json {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool Value::operator==(const Value& other) const {
  if (v_.index() != other.v_.index()) return false;
  // Arrays and objects compare their elements with this operator again
  // (std::vector / std::pair equality), so doubles compare by bits at every depth.
  if (is_double()) return same_bits(as_double(), other.as_double());
  return v_ == other.v_;
}

}  // namespace json
