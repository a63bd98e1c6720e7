// Numbers on the command line.  White space around a number is any log-space
// character; digits are ASCII only.
#include "startup/number_words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "text/utf8.h"
#include "text/whitespace.h"

namespace startup {
namespace {

// `s` without the white space that a number may carry around it.
std::string_view strip_number_space(std::string_view s) {
  // Leading white space is skipped one decoded code point at a time, because a log-space character
  // may be several bytes long. A byte sequence that does not decode stops the skip, so it stays in
  // the word and fails the digit checks later.
  std::size_t start = 0;
  while (start < s.size()) {
    const auto d = text::decode_at(s, start);
    if (!d || !text::is_log_space(d->cp)) break;
    start += d->length;
  }
  return text::rstrip_log_space(s.substr(start));
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of ASCII digits that starts at `i`; 0 when `i` is at or past the end.
std::size_t count_digits(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i + n < s.size() && is_ascii_digit(s[i + n])) ++n;
  return n;
}

}  // namespace

// Traced: " -007 " strips to "-007", the sign is taken, "007" is all digits, the first non-zero is
// at index 2, and the result is "-7". "-000" takes the all-zero branch and gives "0", which is how
// "-0" never comes out.
std::optional<json::Integer> parse_integer(std::string_view raw) {
  std::string_view s = strip_number_space(raw);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // An empty word, a lone sign, or any non-digit after the sign rejects the word.
  if (s.empty() || count_digits(s, 0) != s.size()) return std::nullopt;
  const std::size_t first_nonzero = s.find_first_not_of('0');
  if (first_nonzero == std::string_view::npos) return json::Integer{"0"};
  std::string digits = negative ? "-" : "";
  digits.append(s.substr(first_nonzero));
  return json::Integer{std::move(digits)};
}

std::optional<double> parse_float(std::string_view raw) {
  std::string_view s = strip_number_space(raw);
  std::size_t i = 0;
  bool negative = false;
  // from_chars takes no leading '+', so either sign is removed here and applied only on return.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t mantissa_start = i;
  const std::size_t int_digits = count_digits(s, i);
  i += int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    frac_digits = count_digits(s, i + 1);
    i += 1 + frac_digits;
  }
  // At least one digit must stand before or after the point: "." and "-.e5" are rejected, while
  // "5." and ".5" pass. Words such as "inf" and "nan", which from_chars would accept, also stop
  // here.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t exp_digits = count_digits(s, j);
    // An exponent marker needs digits after it, so "1e" and "1e+" are rejected.
    if (exp_digits == 0) return std::nullopt;
    i = j + exp_digits;
  }
  // Anything left over, such as a second point or trailing letters, rejects the word.
  if (i != s.size()) return std::nullopt;

  const std::string_view number = s.substr(mantissa_start);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars leaves `value` unchanged when the result is out of range, whether too large or too
  // small, so the result is chosen here from the text.
  if (ec == std::errc::result_out_of_range) {
    // Out of range: decide between overflow and underflow by the decimal
    // magnitude of the first significant digit.
    const std::size_t exp_pos = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exp_pos);
    long long exponent = 0;
    if (exp_pos != std::string_view::npos) {
      std::string_view e = number.substr(exp_pos + 1);
      const bool e_negative = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
      // The exponent is capped at one billion while it is built, so a very long exponent cannot
      // overflow.
      for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
      if (e_negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    // The decimal position of the first significant digit. For "123.0e400": point 3, first 0, so
    // 400 + 3 = 403, which overflows. For "0.001e-400": point 1, first 4, so -3 + 1 - 400 = -402,
    // which underflows.
    const long long magnitude =
        exponent + (first < point ? static_cast<long long>(point - first)
                                  : -static_cast<long long>(first - point) + 1);
    // A positive magnitude gives infinity and anything else gives zero; the sign applied on return
    // makes these -inf or -0.0.
    value = magnitude > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

bool looks_like_negative_number(std::string_view w) {
  if (w.size() < 2 || w[0] != '-') return false;
  const std::string_view rest = w.substr(1);
  const std::size_t int_digits = count_digits(rest, 0);
  // A rest made only of digits, as in "-12", is a number at once.
  if (int_digits == rest.size()) return true;
  if (rest[int_digits] != '.') return false;
  const std::size_t frac_digits = count_digits(rest, int_digits + 1);
  // A point needs at least one digit after it: "-5." is treated as an option and "-.5" as a value;
  // exponents are never taken.
  return frac_digits > 0 && int_digits + 1 + frac_digits == rest.size();
}

}  // namespace startup
