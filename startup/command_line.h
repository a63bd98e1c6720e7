// Reading the command line into CommandLineValues.  The help text that goes
// with it is in help_layout.h.
#pragma once
#include <stdexcept>
#include <string>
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

}  // namespace startup
