// Reading the command line into CommandLineValues, and the help text.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "startup/settings.h"

namespace startup {

// Thrown for a command-line error; message() is the text after "error: ".
class CommandLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads `args` (the words after argument zero).  Throws CommandLineError.
CommandLineValues parse_command_line(const std::vector<std::string>& args);

// The usage lines, each ended by a line feed, for program name `prog`.
std::string format_usage(std::string_view prog, int width);
// The whole help text, ended by a line feed.
std::string format_help(std::string_view prog, std::string_view version, int width);
// Terminal columns of standard output (COLUMNS when a positive whole number,
// 80 when no terminal) less 2.
int help_width();

}  // namespace startup
