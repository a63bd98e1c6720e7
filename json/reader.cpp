// JSON reader.  Arrays and objects are parsed with an explicit stack, so
// nesting depth costs heap, not call stack, and the depth limit is a plain
// comparison.
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "text/hex.h"
#include "text/utf8.h"

namespace json {

ParseError::ParseError(const std::string& message, std::size_t line, std::size_t column,
                       std::size_t offset)
    : std::runtime_error(message + ": line " + std::to_string(line) + " column " +
                         std::to_string(column) + " (char " + std::to_string(offset) + ")"),
      message_(message),
      line_(line),
      column_(column),
      offset_(offset) {}

namespace {

// Objects up to this many members find repeated keys by a linear scan; a
// larger object gets a hash index so that big objects stay linear overall.
constexpr std::size_t kLinearKeyScanLimit = 16;
// Room for the usual nesting before the container stack has to grow.
constexpr std::size_t kInitialStackDepth = 16;
// Room for the elements or members of typical small documents.
constexpr std::size_t kInitialScratch = 32;

using KeyIndex = std::unordered_map<std::string, std::size_t>;

// One open array or object.  Its elements collect on the parser's shared
// scratch stacks from `start` on, so each finished container is built in
// one allocation of the exact size.
struct Frame {
  bool is_object;
  std::size_t start;
  std::unique_ptr<KeyIndex> index;  // absolute scratch positions by key
};

class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  Value parse_document() {
    skip_space();
    Value v = parse_value();
    skip_space();
    if (pos_ != s_.size()) fail("Extra data", pos_);
    return v;
  }

 private:
  [[noreturn]] void fail(const char* message, std::size_t at) const {
    // Positions count code points; the prefix may hold broken UTF-8 when the
    // fault lies there, so count lead bytes rather than decode.
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    const std::size_t offset = text::count_code_points(s_.substr(0, at));
    const std::size_t column = text::count_code_points(s_.substr(line_start, at - line_start)) + 1;
    throw ParseError(message, line, column, offset);
  }

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[pos_]; }

  void skip_space() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool consume_word(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  void open_container(bool is_object) {
    if (stack_.size() >= max_depth_) fail("Nesting too deep", pos_);
    ++pos_;
    if (stack_.capacity() == 0) stack_.reserve(kInitialStackDepth);
    if (is_object && members_.capacity() == 0) members_.reserve(kInitialScratch);
    if (!is_object && elements_.capacity() == 0) elements_.reserve(kInitialScratch);
    stack_.push_back(Frame{is_object, is_object ? members_.size() : elements_.size(), nullptr});
  }

  // Reads `"key" :` into a new last member whose value is still to come; the
  // cursor stands on white space or '"'.
  void read_member_key() {
    skip_space();
    if (peek() != '"') fail("Expecting property name enclosed in double quotes", pos_);
    members_.emplace_back();
    parse_string(members_.back().first);
    skip_space();
    if (peek() != ':') fail("Expecting ':' delimiter", pos_);
    ++pos_;
  }

  // The last member has its value now.  A repeated key keeps its first place
  // and takes the new value.
  void settle_last_member(Frame& frame) {
    const std::size_t last = members_.size() - 1;
    const std::string& key = members_[last].first;
    std::size_t found = last;
    if (frame.index) {
      const auto [it, inserted] = frame.index->try_emplace(key, last);
      if (!inserted) found = it->second;
    } else {
      for (std::size_t i = frame.start; i < last; ++i) {
        if (members_[i].first == key) {
          found = i;
          break;
        }
      }
      if (found == last && last + 1 - frame.start > kLinearKeyScanLimit) {
        frame.index = std::make_unique<KeyIndex>();
        frame.index->reserve(2 * (last + 1 - frame.start));
        for (std::size_t i = frame.start; i <= last; ++i)
          frame.index->emplace(members_[i].first, i);
      }
    }
    if (found != last) {
      members_[found].second = std::move(members_[last].second);
      members_.pop_back();
    }
  }

  Value close_container(const Frame& frame) {
    if (frame.is_object) {
      const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.start);
      Object object(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
      members_.erase(first, members_.end());
      return Value(std::move(object));
    }
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(frame.start);
    Array array(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    return Value(std::move(array));
  }

  Value parse_value() {
    Value current;
    for (;;) {
      // Start of a value.
      skip_space();
      const char c = peek();
      if (c == '[') {
        open_container(false);
        skip_space();
        if (peek() != ']') continue;
        ++pos_;
        stack_.pop_back();
        current = Value(Array{});
      } else if (c == '{') {
        open_container(true);
        skip_space();
        if (peek() != '}') {
          read_member_key();
          continue;
        }
        ++pos_;
        stack_.pop_back();
        current = Value(Object{});
      } else {
        current = parse_scalar();
      }

      // A value is complete: hand it to the open containers, closing those
      // that end here, until one expects a further value.
      for (;;) {
        if (stack_.empty()) return current;
        Frame& frame = stack_.back();
        if (frame.is_object) {
          members_.back().second = std::move(current);
          settle_last_member(frame);
        } else {
          elements_.push_back(std::move(current));
        }
        skip_space();
        const char next = peek();
        if (next == ',') {
          ++pos_;
          if (frame.is_object) read_member_key();
          break;
        }
        if (next == (frame.is_object ? '}' : ']')) {
          ++pos_;
          current = close_container(frame);
          stack_.pop_back();
          continue;
        }
        fail("Expecting ',' delimiter", pos_);
      }
    }
  }

  Value parse_scalar() {
    const char c = peek();
    if (c == '"') {
      std::string out;
      parse_string(out);
      return Value(std::move(out));
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (c == '-' && consume_word("-Infinity"))
        return Value(-std::numeric_limits<double>::infinity());
      return parse_number();
    }
    if (consume_word("true")) return Value(true);
    if (consume_word("false")) return Value(false);
    if (consume_word("null")) return Value(nullptr);
    if (consume_word("NaN")) return Value(std::numeric_limits<double>::quiet_NaN());
    if (consume_word("Infinity")) return Value(std::numeric_limits<double>::infinity());
    fail("Expecting value", pos_);
  }

  bool digit_at(std::size_t i) const { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; }

  // The longest prefix that is a JSON number; what follows is left for the
  // caller, so "01" reads 0 and then fails as extra data.
  Value parse_number() {
    const std::size_t start = pos_;
    std::size_t i = pos_;
    if (s_[i] == '-') ++i;
    if (!digit_at(i)) fail("Expecting value", start);
    if (s_[i] == '0') {
      ++i;
    } else {
      while (digit_at(i)) ++i;
    }
    bool is_double = false;
    if (i < s_.size() && s_[i] == '.' && digit_at(i + 1)) {
      i += 2;
      while (digit_at(i)) ++i;
      is_double = true;
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (digit_at(j)) {
        while (digit_at(j)) ++j;
        i = j;
        is_double = true;
      }
    }
    pos_ = i;
    const std::string_view number = s_.substr(start, i - start);
    if (!is_double) {
      if (number == "-0") return Value(Integer{"0"});
      return Value(Integer{std::string(number)});
    }
    return Value(to_double(number));
  }

  // std::from_chars leaves the value alone when it is out of range; the
  // decimal exponent of the first significant digit tells overflow from
  // underflow.
  static double to_double(std::string_view number) {
    double d = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), d);
    if (result.ec != std::errc::result_out_of_range) return d;
    const bool negative = number.front() == '-';
    const double magnitude =
        leading_exponent(number) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }

  // Decimal exponent of the first non-zero digit (which an out-of-range
  // number has), saturated far beyond the range of double.
  static long long leading_exponent(std::string_view number) {
    constexpr long long kSaturate = 1LL << 40;
    const auto is_digit = [&](std::size_t k) {
      return k < number.size() && number[k] >= '0' && number[k] <= '9';
    };
    std::size_t i = number.front() == '-' ? 1 : 0;
    const std::size_t int_start = i;
    while (is_digit(i)) ++i;
    long long first = 0;
    bool found = false;
    for (std::size_t k = int_start; k < i && !found; ++k) {
      if (number[k] != '0') {
        first = static_cast<long long>(i - k) - 1;
        found = true;
      }
    }
    if (i < number.size() && number[i] == '.') {
      ++i;
      for (long long place = -1; is_digit(i); --place, ++i) {
        if (!found && number[i] != '0') {
          first = place;
          found = true;
        }
      }
    }
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
      ++i;
      bool negative = false;
      if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
      for (; is_digit(i); ++i) {
        if (exponent < kSaturate) exponent = exponent * 10 + (number[i] - '0');
      }
      if (negative) exponent = -exponent;
    }
    return first + exponent;
  }

  // Four hex digits at `i`, or -1.
  long hex4_at(std::size_t i) const {
    if (i + 4 > s_.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = text::hex_value(s_[i + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // Cursor on the opening quote; appends the decoded text to `out`.
  void parse_string(std::string& out) {
    const std::size_t open = pos_;
    std::size_t i = pos_ + 1;
    for (;;) {
      // Copy the longest plain stretch in one go.
      std::size_t run = i;
      while (run < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[run]);
        if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
        ++run;
      }
      out.append(s_.data() + i, run - i);
      i = run;
      if (i >= s_.size()) fail("Unterminated string starting at", open);
      const auto b = static_cast<unsigned char>(s_[i]);
      if (b == '"') {
        pos_ = i + 1;
        return;
      }
      if (b < 0x20) fail("Invalid control character at", i);
      if (b >= 0x80) {
        const std::size_t n = text::well_formed_length(s_, i);
        if (n == 0) fail("Invalid UTF-8 at", i);
        out.append(s_.data() + i, n);
        i += n;
        continue;
      }
      i = parse_escape(i, open, out);
    }
  }

  // Backslash at `i`; returns the index after the escape.
  std::size_t parse_escape(std::size_t i, std::size_t open, std::string& out) {
    if (i + 1 >= s_.size()) fail("Unterminated string starting at", open);
    switch (s_[i + 1]) {
      case '"':
        out += '"';
        return i + 2;
      case '\\':
        out += '\\';
        return i + 2;
      case '/':
        out += '/';
        return i + 2;
      case 'b':
        out += '\b';
        return i + 2;
      case 'f':
        out += '\f';
        return i + 2;
      case 'n':
        out += '\n';
        return i + 2;
      case 'r':
        out += '\r';
        return i + 2;
      case 't':
        out += '\t';
        return i + 2;
      case 'u':
        break;
      default:
        fail("Invalid \\escape", i);
    }
    const long unit = hex4_at(i + 2);
    if (unit < 0) fail("Invalid \\uXXXX escape", i);
    i += 6;
    char32_t cp = static_cast<char32_t>(unit);
    // A high surrogate directly followed by an escaped low one is one
    // character; anything else leaves it a lone surrogate.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s_.size() && s_[i] == '\\' && s_[i + 1] == 'u') {
      const long low = hex4_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
        i += 6;
      }
    }
    text::append_utf8(out, cp);
    return i;
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  Array elements_;  // elements of the open arrays, innermost last
  Object members_;  // members of the open objects, innermost last
};

}  // namespace

Value parse(std::string_view text, std::size_t max_depth) {
  return Parser(text, max_depth).parse_document();
}

}  // namespace json
