// Hexadecimal digits: the value of one, and numbers written as a fixed count
// of lower-case ones (JSON \u escapes, quoted bytes in messages).
#pragma once
#include <string>

namespace text {

// The value of one hexadecimal digit of either case, or -1 for any other
// character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lower-case hexadecimal digit of the low four bits of `value`.
constexpr char hex_digit(unsigned long value) { return "0123456789abcdef"[value & 0xF]; }

// Appends the low `digits` hexadecimal digits of `value`, most significant
// first, so that a byte always takes two and a UTF-16 unit four.
inline void append_hex(std::string& out, unsigned long value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex_digit(value >> shift);
}

}  // namespace text
