// The row form and the dump form.  Both append to a caller's string so that
// a whole dump or audit reply is built in one buffer.
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "text/hex.h"
#include "text/utf8.h"

namespace json {
namespace {

constexpr int kIndentWidth = 4;
// Decimal exponents written positionally; outside them a double is written
// with an exponent.
constexpr int kMinPositionalExponent = -4;
constexpr int kMaxPositionalExponent = 15;

void append_u_escape(std::string& out, unsigned unit) {
  const char buf[6] = {'\\',
                       'u',
                       text::hex_digit(unit >> 12),
                       text::hex_digit(unit >> 8),
                       text::hex_digit(unit >> 4),
                       text::hex_digit(unit)};
  out.append(buf, 6);
}

// Bytes copied as they stand: printable ASCII without quote and backslash, so 0x7F and every byte
// of a multi-byte character go to the escape path.
bool is_plain(unsigned char b) { return b >= 0x20 && b <= 0x7E && b != '"' && b != '\\'; }

void write_integer(std::string& out, const Integer& i) { out += i.digits; }

// Members in key order; already sorted objects (common for re-dumped data)
// need no extra buffer.
template <typename Visit>
void for_each_sorted(const Object& object, Visit&& visit) {
  const auto key_less = [](const Member& a, const Member& b) { return a.first < b.first; };
  // Compares keys as std::string bytes, which for UTF-8 keys gives code point order; a sorted
  // object is visited in place, without building the pointer list.
  if (std::is_sorted(object.begin(), object.end(), key_less)) {
    for (const Member& m : object) visit(m);
    return;
  }
  std::vector<const Member*> order;
  order.reserve(object.size());
  for (const Member& m : object) order.push_back(&m);
  // Ties (only possible in values built by hand) keep their stored order.
  std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) {
    if (a->first != b->first) return a->first < b->first;
    // Pointers into one vector follow its order, so equal keys keep their stored order and the
    // comparison stays a strict weak ordering.
    return a < b;
  });
  for (const Member* m : order) visit(*m);
}

void write_scalar(std::string& out, const Value& v) {
  if (v.is_null()) {
    out += "null";
  } else if (v.is_bool()) {
    out += v.as_bool() ? "true" : "false";
  } else if (v.is_integer()) {
    write_integer(out, v.as_integer());
  } else if (v.is_double()) {
    write_double(out, v.as_double());
  } else {
    write_string(out, v.as_string());
  }
}

}  // namespace

void write_string(std::string& out, std::string_view utf8) {
  out += '"';
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t run = i;
    while (run < utf8.size() && is_plain(static_cast<unsigned char>(utf8[run]))) ++run;
    out.append(utf8.data() + i, run - i);
    i = run;
    if (i >= utf8.size()) break;
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          append_u_escape(out, b);
          break;
      }
      continue;
    }
    const char32_t cp = text::next_code_point(utf8, i);
    // Above U+FFFF a surrogate pair is written: U+1F600 gives v = 0xF600, high 0xD800 + 0x3D =
    // 0xD83D, low 0xDC00 + 0x200 = 0xDE00.
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out += '"';
}

void write_double(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back to the same
  // double, for instance 123.45 as "1.2345e+02" and 0.0 as "0e+00".
  const auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, result.ptr - buf);
  const std::size_t e_pos = sci.find('e');
  int exponent = 0;
  // The exponent digits start two places after 'e', past its sign, which the next line applies.
  for (std::size_t k = e_pos + 2; k < sci.size(); ++k) exponent = exponent * 10 + (sci[k] - '0');
  if (sci[e_pos + 1] == '-') exponent = -exponent;
  // Outside -4..15 the scientific text goes out unchanged, so 1e16 is "1e+16".
  if (exponent < kMinPositionalExponent || exponent > kMaxPositionalExponent) {
    out += sci;
    return;
  }
  std::string_view mantissa = sci.substr(0, e_pos);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // The significant digits without the point.
  char digits[32];
  std::size_t n = 0;
  for (const char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  // Leading zeros after the point: 0.0015 arrives as "1.5e-03", exponent -3, so "0." plus two
  // zeros plus "15" gives "0.0015".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, n);
    return;
  }
  // Integer part has exponent + 1 digits: "1e+02" gives int_len 3, digits "1" padded to "100" then
  // ".0"; "1.2345e+02" splits into "123" and "45"; "-0e+00" gives "-0.0".
  const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
  if (n <= int_len) {
    out.append(digits, n);
    out.append(int_len - n, '0');
    out += ".0";
  } else {
    out.append(digits, int_len);
    out += '.';
    out.append(digits + int_len, n - int_len);
  }
}

void write_newline_indent(std::string& out, int depth) {
  out += '\n';
  // Four blanks per level of depth (kIndentWidth).
  out.append(static_cast<std::size_t>(depth) * kIndentWidth, ' ');
}

// Compact form: no blanks anywhere, object members in stored order, scalars as write_scalar writes
// them.
void write_row(std::string& out, const Value& v) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const Value& element : v.as_array()) {
      if (!first) out += ',';
      first = false;
      write_row(out, element);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const Member& m : v.as_object()) {
      if (!first) out += ',';
      first = false;
      write_string(out, m.first);
      out += ':';
      write_row(out, m.second);
    }
    out += '}';
  } else {
    write_scalar(out, v);
  }
}

// Each element or member goes on its own line one level deeper, and the closing bracket goes on a
// line at `depth`; empty containers stay "[]" and "{}" with no line break.
void write_dump(std::string& out, const Value& v, int depth) {
  if (v.is_array()) {
    const Array& array = v.as_array();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const Value& element : array) {
      if (!first) out += ',';
      first = false;
      write_newline_indent(out, depth + 1);
      write_dump(out, element, depth + 1);
    }
    write_newline_indent(out, depth);
    out += ']';
  } else if (v.is_object()) {
    const Object& object = v.as_object();
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    // Members come in key order here, unlike the row form, which keeps stored order.
    for_each_sorted(object, [&](const Member& m) {
      if (!first) out += ',';
      first = false;
      write_newline_indent(out, depth + 1);
      write_string(out, m.first);
      out += ": ";
      write_dump(out, m.second, depth + 1);
    });
    write_newline_indent(out, depth);
    out += '}';
  } else {
    write_scalar(out, v);
  }
}

std::string to_row(const Value& v) {
  std::string out;
  // Only a starting capacity; the string still grows as needed for larger values.
  out.reserve(256);
  write_row(out, v);
  return out;
}

std::string to_dump(const Value& v) {
  std::string out;
  out.reserve(1024);
  write_dump(out, v, 0);
  return out;
}

}  // namespace json
