// The help text and the usage lines.  Text is wrapped and measured in
// characters, not bytes, so a non-ASCII program name or version keeps the
// columns straight.
#include "startup/help_layout.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "startup/number_words.h"
#include "startup/option_table.h"

namespace startup {
namespace {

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
// Spaces between the invocation column and the help column.
constexpr int kHelpGap = 2;
constexpr int kMaxHelpPosition = 24;
constexpr int kMinHelpPosition = 4;
// The help column stays at least this far left of the width.
constexpr int kHelpPositionMargin = 20;
constexpr int kMinTextWidth = 11;
constexpr int kDefaultColumns = 80;
// Subtracted from the terminal width, so 80 columns lay out to 78.
constexpr int kColumnsMargin = 2;
// Keeps width arithmetic far from overflow for absurd COLUMNS values.
constexpr long long kMaxColumns = 1'000'000;

// Lengths are counted in characters, not bytes: a UTF-8 continuation byte
// does not start a character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts bytes that start a character: "é" is two bytes but counts as one.
std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// Byte offset of the character `n` characters into `s` (or s.size()).
std::size_t byte_offset_of_char(std::string_view s, std::size_t n) {
  // Counts down one step per starting byte; for "héllo" and n = 2 the result is byte 3, the first
  // 'l'.
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (!is_continuation(s[i])) {
      if (n == 0) return i;
      --n;
    }
  }
  return s.size();
}

// Options with an empty help string appear in neither the usage line nor the option list.
bool visible(const OptionSpec& o) { return !o.help.empty(); }

// Gives "[-x]" for a flag, "[-x [P]]" for an optional value and "[-x P]" for a required one, using
// the short form when there is one.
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

// Gives every form with its value, for example "-x P, --long P".
std::string invocation(const OptionSpec& o) {
  std::string value;
  if (o.arity == Arity::kOptionalValue) value = " [" + std::string(o.placeholder) + "]";
  if (o.arity == Arity::kValue) value = " " + std::string(o.placeholder);
  std::vector<std::string> forms;
  if (!o.short_form.empty()) forms.push_back(std::string(o.short_form) + value);
  forms.push_back(std::string(o.long_form) + value);
  return join(forms, ", ");
}

// Runs of white space collapse, so blank or empty text yields no words.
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
  // Clamped to at least 1, so the cutting loop below always makes progress.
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
      // The line is ended when the word would fit whole on a new line, or when there is no room
      // even for one character after the space. Otherwise the line is filled first: with w = 10,
      // line "abc" and a 15-character word, 6 characters join the line and the remaining 9 go on.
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
    // Whole chunks of exactly w characters go on their own lines, so len drops by w each time.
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
  // The last partial line; empty input gives no lines at all.
  if (line_len > 0) flush();
  return lines;
}

void append_lines(std::string& out, const std::vector<std::string>& lines, int indent) {
  for (const std::string& l : lines) {
    // A negative indent is treated as none.
    out.append(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    out += l;
    out += '\n';
  }
}

int text_width(int width) { return std::max(width, kMinTextWidth); }

}  // namespace

std::string format_usage(std::string_view prog, int width) {
  std::vector<std::string> items;
  for (const OptionSpec& o : kOptions) {
    if (visible(o)) items.push_back(usage_item(o));
  }
  const std::string head = std::string(kUsagePrefix) + std::string(prog);
  const std::string one_line = head + " " + join(items, " ");
  // Usage fits on one line when its character count is within the width.
  if (static_cast<long long>(char_count(one_line)) <= width) return one_line + "\n";

  // A program name that takes most of the width gets a line of its own, and
  // the items start below it under the prefix.
  const std::size_t head_len = char_count(head);
  // The program name counts as long when it is more than three quarters of the width: at width 40,
  // a 31-character head gives 124 > 120.
  const bool long_name = 4 * static_cast<long long>(head_len) > 3LL * width;
  // Continuation lines start under the text after "usage: " for a long name, or one column past
  // the name otherwise.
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
    // A break happens only once the line has an item, so an item wider than the limit is still
    // placed rather than looping.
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
  // Help column is the smallest of the longest invocation plus indent and gap, the fixed maximum,
  // and the width minus the margin: at width 78 with a longest invocation of 18 it is min(22, 24,
  // 58) = 22.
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
    // An invocation too wide for its column stays alone on its line, and all of its help starts on
    // the next lines at the help column.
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
    // COLUMNS is used only when it parses as a non-zero number not starting with '-'; more than
    // seven digit characters are clamped to kMaxColumns instead of being converted.
    if (const auto n = parse_integer(env); n && n->digits[0] != '-' && n->digits != "0") {
      columns =
          n->digits.size() > 7 ? kMaxColumns : std::min(std::atoll(n->digits.c_str()), kMaxColumns);
    }
  }
  // Without a usable COLUMNS, the terminal width comes from stdout when it is a terminal that
  // reports one, else 80.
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
