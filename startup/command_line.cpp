// Reading the command line into CommandLineValues, and the help text.
//
// The options live in one table; the reader, the usage line and the option
// list are all driven by it.  Every word is classified before any is consumed,
// so an ambiguous abbreviation anywhere on the line is reported ahead of the
// value errors; the remaining errors are raised where they occur, and words
// that nobody takes are reported together once the whole line has been read.

// clang-format off
// command_line.h uses std::runtime_error without including its header.
#include <stdexcept>
#include "startup/command_line.h"
// clang-format on

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "text/utf8.h"
#include "text/whitespace.h"

namespace startup {
namespace {

enum class Arity { kFlag, kOptionalValue, kValue };
enum class ValueType { kNone, kText, kInteger, kFloat };
enum class Field { kHelp, kLogrotate, kPort, kCert, kCacert, kConfig, kNossl, kSockettimeout };

struct OptionSpec {
  std::string_view short_form;  // empty when the option has none
  std::string_view long_form;
  Arity arity;
  ValueType type;
  std::string_view placeholder;  // empty for flags
  std::string_view help;         // empty: hidden from usage and help
  Field field;
};

// Definition order: it is the order of the help, of the usage line and of
// the candidates named by an ambiguous abbreviation.
constexpr OptionSpec kOptions[] = {
    {"-h", "--help", Arity::kFlag, ValueType::kNone, "", "show this help message and exit",
     Field::kHelp},
    {"-l", "--logrotate", Arity::kOptionalValue, ValueType::kText, "logfile",
     "log the server output to logfile instead of to stdout", Field::kLogrotate},
    {"-p", "--port", Arity::kValue, ValueType::kInteger, "PORT",
     "override default listening port (SSL=8443, NoSSL=8080)", Field::kPort},
    {"-c", "--cert", Arity::kValue, ValueType::kText, "cert.pem",
     "override server certificate to be sent to clients", Field::kCert},
    {"-ca", "--cacert", Arity::kValue, ValueType::kText, "cacert.pem",
     "override CA bundle to be used for client validation", Field::kCacert},
    {"-cfg", "--config", Arity::kValue, ValueType::kText, "tolvek.cfg",
     "specify configuration file location", Field::kConfig},
    {"-n", "--nossl", Arity::kFlag, ValueType::kNone, "", "no HTTPS/SSL support, HTTP only",
     Field::kNossl},
    {"", "--sockettimeout", Arity::kValue, ValueType::kFloat, "", "", Field::kSockettimeout},
};

constexpr std::string_view kUsagePrefix = "usage: ";
constexpr std::string_view kDescriptionPrefix = "Selvane,  version=";
constexpr std::string_view kOptionsHeading = "optional arguments:";
constexpr std::string_view kEpilog =
    "Server logs are written to stdout by default, unless the --logrotate option is used. "
    "Logs are then written to the optional logfile, if specified, otherwise to the default "
    "location of /var/log/tolvek/tolvek.log. "
    "Five log files are kept in the log rotation, with a maximum size of 1MiB each. "
    "If the file, cacert.pem, exists in the current directory, it will be used to define a "
    "Certificate Authority bundle for validation of incoming client certificates. "
    "If the file, cert.pem, exists in the current directory, it will be used to define the "
    "server certificate to be sent to connecting clients.";

// Layout of the option list: entries are indented by kEntryIndent, the help
// column is at most kMaxHelpPosition and never left of kMinHelpPosition, and
// wrapped text is never narrower than kMinTextWidth.
constexpr int kEntryIndent = 2;
constexpr int kHelpGap = 2;
constexpr int kMaxHelpPosition = 24;
constexpr int kMinHelpPosition = 4;
constexpr int kHelpPositionMargin = 20;
constexpr int kMinTextWidth = 11;
constexpr int kDefaultColumns = 80;
constexpr int kColumnsMargin = 2;
// Keeps width arithmetic far from overflow for absurd COLUMNS values.
constexpr long long kMaxColumns = 1'000'000;

// ---------------------------------------------------------------- text helpers

// Lengths are counted in characters, not bytes: a UTF-8 continuation byte
// does not start a character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// Byte offset of the character `n` characters into `s` (or s.size()).
std::size_t byte_offset_of_char(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (!is_continuation(s[i])) {
      if (n == 0) return i;
      --n;
    }
  }
  return s.size();
}

// The code point starting at `i` and its length in bytes; nullopt for a byte
// that does not start well-formed UTF-8.
struct Decoded {
  char32_t cp;
  std::size_t length;
};
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  const std::size_t length = text::well_formed_length(s, i);
  if (length == 0) return std::nullopt;
  std::size_t j = i;
  const char32_t cp = text::next_code_point(s.substr(0, i + length), j);
  return Decoded{cp, length};
}

// `s` without the white space that a number may carry around it.
std::string_view strip_number_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto d = decode_at(s, start);
    if (!d || !text::is_log_space(d->cp)) break;
    start += d->length;
  }
  return text::rstrip_log_space(s.substr(start));
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_digits(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i + n < s.size() && is_ascii_digit(s[i + n])) ++n;
  return n;
}

// A whole decimal number with optional sign and surrounding white space, as
// canonical digits (no leading zeros, never "-0").
std::optional<json::Integer> parse_integer(std::string_view raw) {
  std::string_view s = strip_number_space(raw);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || count_digits(s, 0) != s.size()) return std::nullopt;
  const std::size_t first_nonzero = s.find_first_not_of('0');
  if (first_nonzero == std::string_view::npos) return json::Integer{"0"};
  std::string digits = negative ? "-" : "";
  digits.append(s.substr(first_nonzero));
  return json::Integer{std::move(digits)};
}

// A decimal number with optional sign, fraction and exponent, and white space
// around it.  Values beyond the range of double become infinity or zero.
std::optional<double> parse_float(std::string_view raw) {
  std::string_view s = strip_number_space(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t mantissa_start = i;
  const std::size_t int_digits = count_digits(s, i);
  i += int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    frac_digits = count_digits(s, i + 1);
    i += 1 + frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t exp_digits = count_digits(s, j);
    if (exp_digits == 0) return std::nullopt;
    i = j + exp_digits;
  }
  if (i != s.size()) return std::nullopt;

  const std::string_view number = s.substr(mantissa_start);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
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
      for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
      if (e_negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    const long long magnitude =
        exponent + (first < point ? static_cast<long long>(point - first)
                                  : -static_cast<long long>(first - point) + 1);
    value = magnitude > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Characters shown escaped when a word is quoted in a message.
bool is_printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202F) return false;
  if (cp >= 0x205F && cp <= 0x206F) return false;
  if (cp >= 0xD800 && cp <= 0xF8FF) return false;  // surrogates and private use
  switch (cp) {
    case 0x1680:
    case 0x180E:
    case 0x3000:
    case 0xFEFF:
    case 0xFFFE:
    case 0xFFFF:
      return false;
    default:
      return cp < 0xF0000;  // planes 15 and 16 are private use
  }
}

void append_hex_escape(std::string& out, char prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The word in single quotes (double quotes when it holds only single ones),
// with backslashes, the quote and unprintable characters escaped; a byte that
// is not UTF-8 shows as \udcXX.
std::string quote(std::string_view word) {
  const bool has_single = word.find('\'') != std::string_view::npos;
  const bool has_double = word.find('"') != std::string_view::npos;
  const char q = has_single && !has_double ? '"' : '\'';
  std::string out(1, q);
  for (std::size_t i = 0; i < word.size();) {
    const auto d = decode_at(word, i);
    if (!d) {
      append_hex_escape(out, 'u', 0xDC00u | static_cast<unsigned char>(word[i]), 4);
      ++i;
      continue;
    }
    const char32_t cp = d->cp;
    if (cp == static_cast<char32_t>(q) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (!is_printable(cp)) {
      if (cp <= 0xFF) {
        append_hex_escape(out, 'x', cp, 2);
      } else if (cp <= 0xFFFF) {
        append_hex_escape(out, 'u', cp, 4);
      } else {
        append_hex_escape(out, 'U', cp, 8);
      }
    } else {
      out.append(word.substr(i, d->length));
    }
    i += d->length;
  }
  out += q;
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// ---------------------------------------------------------------- reading

// "-c/--cert": the forms that exist, for error messages.
std::string forms_of(const OptionSpec& o) {
  if (o.short_form.empty()) return std::string(o.long_form);
  return std::string(o.short_form) + "/" + std::string(o.long_form);
}

[[noreturn]] void fail_argument(const OptionSpec& o, const std::string& what) {
  throw CommandLineError("argument " + forms_of(o) + ": " + what);
}

// One option string of the table, with its owner.
struct Form {
  std::string_view text;
  const OptionSpec* option;
};

// Every option string, in definition order, short form before long form.
std::vector<Form> all_forms() {
  std::vector<Form> forms;
  for (const OptionSpec& o : kOptions) {
    if (!o.short_form.empty()) forms.push_back({o.short_form, &o});
    forms.push_back({o.long_form, &o});
  }
  return forms;
}

const Form* find_form(const std::vector<Form>& forms, std::string_view text) {
  for (const Form& f : forms) {
    if (f.text == text) return &f;
  }
  return nullptr;
}

// What one word of the command line is.
struct Token {
  enum Kind { kValueWord, kOption, kUnknownOption, kEndOfOptions } kind = kValueWord;
  const Form* form = nullptr;                 // kOption: the option string matched
  std::optional<std::string> explicit_value;  // kOption: the value written in the word
};

// -5, -12, -0.5, -.5: taken as values, not as options.
bool looks_like_negative_number(std::string_view w) {
  if (w.size() < 2 || w[0] != '-') return false;
  const std::string_view rest = w.substr(1);
  const std::size_t int_digits = count_digits(rest, 0);
  if (int_digits == rest.size()) return true;
  if (rest[int_digits] != '.') return false;
  const std::size_t frac_digits = count_digits(rest, int_digits + 1);
  return frac_digits > 0 && int_digits + 1 + frac_digits == rest.size();
}

Token plain_token(Token::Kind kind) {
  Token t;
  t.kind = kind;
  return t;
}

Token option_token(const Form* form, std::optional<std::string> explicit_value) {
  Token t;
  t.kind = Token::kOption;
  t.form = form;
  t.explicit_value = std::move(explicit_value);
  return t;
}

Token classify(const std::vector<Form>& forms, std::string_view word) {
  if (word.empty() || word[0] != '-') return plain_token(Token::kValueWord);
  if (word == "--") return plain_token(Token::kEndOfOptions);
  if (const Form* f = find_form(forms, word)) return option_token(f, std::nullopt);
  if (word.size() == 1) return plain_token(Token::kValueWord);  // "-" alone is a value

  const std::size_t eq = word.find('=');
  if (eq != std::string_view::npos) {
    if (const Form* f = find_form(forms, word.substr(0, eq))) {
      return option_token(f, std::string(word.substr(eq + 1)));
    }
  }

  // Abbreviations: a beginning of long options, or a single-letter option
  // with its value attached, or a beginning of any option string.
  struct Candidate {
    const Form* form;
    std::optional<std::string> explicit_value;
  };
  std::vector<Candidate> candidates;
  if (word[1] == '-') {
    const std::string_view prefix = word.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(word.substr(eq + 1));
    for (const Form& f : forms) {
      if (f.text.starts_with(prefix)) candidates.push_back({&f, value});
    }
  } else {
    const std::string_view letter = word.substr(0, 2);
    for (const Form& f : forms) {
      if (f.text == letter) {
        candidates.push_back({&f, std::string(word.substr(2))});
      } else if (f.text.starts_with(word)) {
        candidates.push_back({&f, std::nullopt});
      }
    }
  }
  if (candidates.size() > 1) {
    std::vector<std::string> names;
    for (const Candidate& c : candidates) names.emplace_back(c.form->text);
    throw CommandLineError("ambiguous option: " + std::string(word) + " could match " +
                           join(names, ", "));
  }
  if (candidates.size() == 1) return option_token(candidates[0].form, candidates[0].explicit_value);
  if (looks_like_negative_number(word)) return plain_token(Token::kValueWord);
  return plain_token(Token::kUnknownOption);
}

void set_flag(CommandLineValues& values, const OptionSpec& o) {
  if (o.field == Field::kHelp) values.help = true;
  if (o.field == Field::kNossl) values.nossl = true;
}

void store_value(CommandLineValues& values, const OptionSpec& o, const std::string& value) {
  switch (o.type) {
    case ValueType::kInteger: {
      auto n = parse_integer(value);
      if (!n) fail_argument(o, "invalid int value: " + quote(value));
      if (o.field == Field::kPort) values.port = std::move(*n);
      return;
    }
    case ValueType::kFloat: {
      const auto x = parse_float(value);
      if (!x) fail_argument(o, "invalid float value: " + quote(value));
      if (o.field == Field::kSockettimeout) values.sockettimeout = *x;
      return;
    }
    case ValueType::kText:
    case ValueType::kNone:
      break;
  }
  switch (o.field) {
    case Field::kLogrotate:
      values.logrotate = value;
      break;
    case Field::kCert:
      values.cert = value;
      break;
    case Field::kCacert:
      values.cacert = value;
      break;
    case Field::kConfig:
      values.config = value;
      break;
    default:
      break;
  }
}

// The reading state: the words, what each is, and which were left over.
class Reader {
 public:
  explicit Reader(const std::vector<std::string>& words) : words_(words), forms_(all_forms()) {
    for (const std::string& w : words_) {
      tokens_.push_back(classify(forms_, w));
      if (tokens_.back().kind == Token::kEndOfOptions) break;
    }
  }

  CommandLineValues read() {
    CommandLineValues values;
    for (next_ = 0; next_ < words_.size();) {
      const std::size_t i = next_++;
      const Token& t = tokens_[i];
      switch (t.kind) {
        case Token::kOption:
          take_option(values, *t.form, t.explicit_value);
          break;
        case Token::kEndOfOptions:
          unrecognized_.insert(unrecognized_.end(), words_.begin() + i + 1, words_.end());
          next_ = words_.size();
          break;
        case Token::kValueWord:
        case Token::kUnknownOption:
          unrecognized_.push_back(words_[i]);
          break;
      }
    }
    if (!unrecognized_.empty()) {
      throw CommandLineError("unrecognized arguments: " + join(unrecognized_, " "));
    }
    return values;
  }

 private:
  bool next_is_value_word() const {
    return next_ < tokens_.size() && tokens_[next_].kind == Token::kValueWord;
  }

  void take_option(CommandLineValues& values, const Form& first_form,
                   std::optional<std::string> explicit_value) {
    const Form* form = &first_form;
    for (;;) {
      const OptionSpec& o = *form->option;
      if (o.arity == Arity::kFlag) {
        set_flag(values, o);
        if (!explicit_value) return;
        // Grouped flags behind one dash: the next character is read as a
        // single-letter option with the rest of the word attached to it.
        const bool single_dash = form->text.size() > 1 && form->text[1] != '-';
        if (!single_dash || explicit_value->empty()) {
          fail_argument(o, "ignored explicit argument " + quote(*explicit_value));
        }
        const std::string letter = std::string("-") + (*explicit_value)[0];
        const Form* grouped = find_form(forms_, letter);
        if (grouped == nullptr) {
          fail_argument(o, "ignored explicit argument " + quote(*explicit_value));
        }
        form = grouped;
        if (explicit_value->size() > 1) {
          explicit_value = explicit_value->substr(1);
        } else {
          explicit_value.reset();
        }
        continue;
      }
      if (explicit_value) {
        store_value(values, o, *explicit_value);
      } else if (next_is_value_word()) {
        store_value(values, o, words_[next_++]);
      } else if (o.arity == Arity::kOptionalValue) {
        store_value(values, o, kDefaultLogPath);
      } else {
        fail_argument(o, "expected one argument");
      }
      return;
    }
  }

  const std::vector<std::string>& words_;
  std::vector<Form> forms_;
  std::vector<Token> tokens_;  // stops after "--"
  std::vector<std::string> unrecognized_;
  std::size_t next_ = 0;
};

// ---------------------------------------------------------------- help

bool visible(const OptionSpec& o) { return !o.help.empty(); }

std::string usage_item(const OptionSpec& o) {
  const std::string first(o.short_form.empty() ? o.long_form : o.short_form);
  switch (o.arity) {
    case Arity::kFlag:
      return "[" + first + "]";
    case Arity::kOptionalValue:
      return "[" + first + " [" + std::string(o.placeholder) + "]]";
    case Arity::kValue:
      break;
  }
  return "[" + first + " " + std::string(o.placeholder) + "]";
}

std::string invocation(const OptionSpec& o) {
  std::string value;
  if (o.arity == Arity::kOptionalValue) value = " [" + std::string(o.placeholder) + "]";
  if (o.arity == Arity::kValue) value = " " + std::string(o.placeholder);
  std::vector<std::string> forms;
  if (!o.short_form.empty()) forms.push_back(std::string(o.short_form) + value);
  forms.push_back(std::string(o.long_form) + value);
  return join(forms, ", ");
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::size_t i = s.find_first_not_of(kSpace);
  while (i != std::string_view::npos) {
    const std::size_t end = std::min(s.find_first_of(kSpace, i), s.size());
    words.emplace_back(s.substr(i, end - i));
    i = s.find_first_not_of(kSpace, end);
  }
  return words;
}

// Re-flows `s` into lines of at most `width` characters.  A word longer than
// the width is cut: its first piece fills what is left of the current line.
std::vector<std::string> wrap(std::string_view s, int width) {
  const std::size_t w = static_cast<std::size_t>(std::max(width, 1));
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_len = 0;
  auto flush = [&] {
    lines.push_back(std::move(line));
    line.clear();
    line_len = 0;
  };
  for (std::string word : split_words(s)) {
    std::size_t len = char_count(word);
    if (line_len > 0 && line_len + 1 + len > w) {
      if (len <= w || line_len + 1 >= w) {
        flush();
      } else {
        const std::size_t cut = byte_offset_of_char(word, w - line_len - 1);
        line += ' ';
        line += word.substr(0, cut);
        word.erase(0, cut);
        len = char_count(word);
        flush();
      }
    }
    while (len > w) {
      const std::size_t cut = byte_offset_of_char(word, w);
      lines.push_back(word.substr(0, cut));
      word.erase(0, cut);
      len -= w;
    }
    if (line_len > 0) {
      line += ' ';
      ++line_len;
    }
    line += word;
    line_len += len;
  }
  if (line_len > 0) flush();
  return lines;
}

void append_lines(std::string& out, const std::vector<std::string>& lines, int indent) {
  for (const std::string& l : lines) {
    out.append(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    out += l;
    out += '\n';
  }
}

int text_width(int width) { return std::max(width, kMinTextWidth); }

}  // namespace

CommandLineValues parse_command_line(const std::vector<std::string>& args) {
  return Reader(args).read();
}

std::string format_usage(std::string_view prog, int width) {
  std::vector<std::string> items;
  for (const OptionSpec& o : kOptions) {
    if (visible(o)) items.push_back(usage_item(o));
  }
  const std::string head = std::string(kUsagePrefix) + std::string(prog);
  const std::string one_line = head + " " + join(items, " ");
  if (static_cast<long long>(char_count(one_line)) <= width) return one_line + "\n";

  // A program name that takes most of the width gets a line of its own, and
  // the items start below it under the prefix.
  const std::size_t head_len = char_count(head);
  const bool long_name = 4 * static_cast<long long>(head_len) > 3LL * width;
  const std::size_t indent = long_name ? kUsagePrefix.size() : head_len + 1;
  const long long limit = width;

  std::string out = head;
  std::size_t line_len = head_len;
  bool line_has_items = false;
  bool need_blank = !long_name;  // between the name and the first item
  if (long_name) {
    out += '\n';
    out.append(indent, ' ');
    line_len = indent;
  }
  for (const std::string& item : items) {
    const std::size_t item_len = char_count(item);
    if (line_has_items && static_cast<long long>(line_len + 1 + item_len) > limit) {
      out += '\n';
      out.append(indent, ' ');
      line_len = indent;
      need_blank = false;
    }
    if (need_blank) {
      out += ' ';
      ++line_len;
    }
    out += item;
    line_len += item_len;
    line_has_items = true;
    need_blank = true;
  }
  return out + "\n";
}

std::string format_help(std::string_view prog, std::string_view version, int width) {
  std::string out = format_usage(prog, width);
  out += '\n';
  append_lines(out, wrap(std::string(kDescriptionPrefix) + std::string(version), text_width(width)),
               0);
  out += '\n';
  out += kOptionsHeading;
  out += '\n';

  std::size_t longest = 0;
  for (const OptionSpec& o : kOptions) {
    if (visible(o)) longest = std::max(longest, char_count(invocation(o)));
  }
  const int help_position =
      std::min({static_cast<int>(longest) + kEntryIndent + kHelpGap, kMaxHelpPosition,
                std::max(width - kHelpPositionMargin, kMinHelpPosition)});
  const int invocation_width = help_position - kEntryIndent - kHelpGap;
  const int help_width = std::max(width - help_position, kMinTextWidth);

  for (const OptionSpec& o : kOptions) {
    if (!visible(o)) continue;
    const std::string inv = invocation(o);
    const std::vector<std::string> help = wrap(o.help, help_width);
    out.append(kEntryIndent, ' ');
    out += inv;
    std::size_t first = 0;
    if (static_cast<int>(char_count(inv)) <= invocation_width) {
      out.append(static_cast<std::size_t>(invocation_width) - char_count(inv) + kHelpGap, ' ');
      out += help[0];
      first = 1;
    }
    out += '\n';
    append_lines(out, std::vector<std::string>(help.begin() + first, help.end()), help_position);
  }
  out += '\n';
  append_lines(out, wrap(kEpilog, text_width(width)), 0);
  return out;
}

int help_width() {
  long long columns = 0;
  if (const char* env = std::getenv("COLUMNS")) {
    if (const auto n = parse_integer(env); n && n->digits[0] != '-' && n->digits != "0") {
      columns =
          n->digits.size() > 7 ? kMaxColumns : std::min(std::atoll(n->digits.c_str()), kMaxColumns);
    }
  }
  if (columns <= 0) {
    winsize ws{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
      columns = ws.ws_col;
    } else {
      columns = kDefaultColumns;
    }
  }
  return static_cast<int>(columns) - kColumnsMargin;
}

}  // namespace startup
