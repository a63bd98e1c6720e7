// Reading the command line into CommandLineValues.
//
// The options live in one table (option_table.h), which drives the help too.
// Every word is classified before any is consumed, so an ambiguous
// abbreviation anywhere on the line is reported ahead of the value errors;
// the remaining errors are raised where they occur, and words that nobody
// takes are reported together once the whole line has been read.
#include "startup/command_line.h"

#include <optional>

#include "startup/number_words.h"
#include "startup/option_table.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace startup {
namespace {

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
  out += '\\';
  out += prefix;
  text::append_hex(out, value, digits);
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
    const auto d = text::decode_at(word, i);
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

}  // namespace

CommandLineValues parse_command_line(const std::vector<std::string>& args) {
  return Reader(args).read();
}

}  // namespace startup
