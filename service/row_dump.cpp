// Row text to dump form.  The row text comes from our own writer: compact,
// ASCII, strings escaped, scalars already in the text that the dump form
// writes too.  Only layout and member order change.
#include "service/row_dump.h"

#include <algorithm>
#include <cstring>

#include "json/writer.h"
#include "text/hex.h"

namespace service {
namespace {

// Index just past the string whose opening quote is at `i`.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i; s[i] != '"'; ++i)
    if (s[i] == '\\') ++i;
  return i + 1;
}

char32_t hex4(std::string_view s, std::size_t i) {
  char32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<char32_t>(text::hex_value(s[i + k]));
  return v;
}

// The next code point of escaped string text, decoded the way the reader
// decodes it (a high and a low surrogate escape in a row make one code point).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  char c = s[i++];
  if (c != '\\') return static_cast<unsigned char>(c);
  c = s[i++];
  switch (c) {
    case 'b':
      return 0x08;
    case 'f':
      return 0x0C;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 't':
      return 0x09;
    case 'u':
      break;
    default:
      return static_cast<unsigned char>(c);  // \" \\ and \/
  }
  char32_t cp = hex4(s, i);
  i += 4;
  if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
    char32_t low = hex4(s, i + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      i += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return cp;
}

// Code point order of two keys given as escaped text.  Without escapes the
// text is plain ASCII and byte order is code point order.
bool key_less(std::string_view a, std::string_view b) {
  if (std::memchr(a.data(), '\\', a.size()) == nullptr &&
      std::memchr(b.data(), '\\', b.size()) == nullptr)
    return a < b;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = next_code_point(a, i), y = next_code_point(b, j);
    if (x != y) return x < y;
  }
  return i == a.size() && j < b.size();
}

}  // namespace

void RowDumper::write(std::string& out, std::string_view row, int depth) {
  row_ = row;
  brackets_ready_ = false;
  members_.clear();
  emit(out, 0, depth);
}

std::size_t RowDumper::emit(std::string& out, std::size_t i, int depth) {
  const std::string_view s = row_;
  if (s[i] == '{') return emit_object(out, i, depth);
  if (s[i] != '[') {
    std::size_t end = value_end(i);
    out.append(s.substr(i, end - i));
    return end;
  }
  if (s[i + 1] == ']') {
    out += "[]";
    return i + 2;
  }
  out += '[';
  std::size_t j = i + 1;
  for (;;) {
    json::write_newline_indent(out, depth + 1);
    j = emit(out, j, depth + 1);
    if (s[j] != ',') break;
    out += ',';
    ++j;
  }
  json::write_newline_indent(out, depth);
  out += ']';
  return j + 1;
}

std::size_t RowDumper::emit_object(std::string& out, std::size_t i, int depth) {
  const std::string_view s = row_;
  if (s[i + 1] == '}') {
    out += "{}";
    return i + 2;
  }
  // Collect this object's members on top of the stack, sort them, write them.
  const std::size_t base = members_.size();
  std::size_t j = i + 1;
  for (;;) {
    const std::size_t key_end = string_end(s, j) - 1;  // the closing quote; ':' follows
    const std::size_t value_begin = key_end + 2;
    members_.push_back({static_cast<std::uint32_t>(j + 1), static_cast<std::uint32_t>(key_end),
                        static_cast<std::uint32_t>(value_begin)});
    j = value_end(value_begin);
    if (s[j] != ',') break;
    ++j;
  }
  const std::size_t close = j;
  std::sort(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end(),
            [s](const Member& a, const Member& b) {
              return key_less(s.substr(a.key_begin, a.key_end - a.key_begin),
                              s.substr(b.key_begin, b.key_end - b.key_begin));
            });
  out += '{';
  for (std::size_t k = base; k < members_.size(); ++k) {
    const Member m = members_[k];  // a copy: nested objects grow the stack
    if (k > base) out += ',';
    json::write_newline_indent(out, depth + 1);
    out.append(s.substr(m.key_begin - 1, m.key_end - m.key_begin + 2));
    out += ": ";
    emit(out, m.value_begin, depth + 1);
  }
  members_.resize(base);
  json::write_newline_indent(out, depth);
  out += '}';
  return close + 1;
}

std::size_t RowDumper::value_end(std::size_t i) {
  const std::string_view s = row_;
  if (s[i] == '"') return string_end(s, i);
  if (s[i] == '[' || s[i] == '{') return close_of(i) + 1;
  while (i < s.size() && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
  return i;
}

// Only objects need to skip over a member's value before writing it; the
// bracket table makes that one lookup instead of a rescan, so nesting depth
// does not multiply the work.
std::size_t RowDumper::close_of(std::size_t open) {
  const std::string_view s = row_;
  if (!brackets_ready_) {
    brackets_.clear();
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        i = string_end(s, i) - 1;
      } else if (c == '[' || c == '{') {
        stack.push_back(brackets_.size());
        brackets_.emplace_back(static_cast<std::uint32_t>(i), 0);
      } else if (c == ']' || c == '}') {
        brackets_[stack.back()].second = static_cast<std::uint32_t>(i);
        stack.pop_back();
      }
    }
    brackets_ready_ = true;
  }
  auto it = std::lower_bound(brackets_.begin(), brackets_.end(),
                             std::make_pair(static_cast<std::uint32_t>(open), std::uint32_t{0}));
  return it->second;
}

std::size_t dump_size_of_row(std::string_view s, int depth) {
  // The dump adds, for each non-empty container at depth d, a line break and
  // 4 * (d + 1) blanks before each element and one with 4 * d blanks before
  // the closing bracket, and one blank after each member's colon.
  std::size_t size = s.size();
  std::size_t d = static_cast<std::size_t>(depth);  // depth of the innermost open container
  std::size_t open = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      i = string_end(s, i) - 1;
    } else if (c == '[' || c == '{') {
      if (open++ > 0) ++d;
      if (s[i + 1] != ']' && s[i + 1] != '}') size += (1 + 4 * (d + 1)) + (1 + 4 * d);
    } else if (c == ']' || c == '}') {
      if (--open > 0) --d;
    } else if (c == ',') {
      size += 1 + 4 * (d + 1);
    } else if (c == ':') {
      size += 1;
    }
  }
  return size;
}

}  // namespace service
