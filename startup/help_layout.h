// The help text and the usage lines, laid out for a terminal width.
#pragma once
#include <string>
#include <string_view>

namespace startup {

// The usage lines, each ended by a line feed, for program name `prog`.
std::string format_usage(std::string_view prog, int width);
// The whole help text, ended by a line feed.
std::string format_help(std::string_view prog, std::string_view version, int width);
// Terminal columns of standard output (COLUMNS when a positive whole number,
// 80 when no terminal) less 2.
int help_width();

}  // namespace startup
