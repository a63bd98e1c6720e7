// The one wording of a failed system call, "<what>: <strerror(err)>", for
// every library that reports one, and the one exception type that carries it.
#pragma once
#include <string>
#include <string_view>

namespace text {

// "<what>: <the C library's text for err>", e.g. "write: Broken pipe".
std::string os_error_text(std::string_view what, int err);

// Throws std::system_error with `err` as its code; its what() is
// os_error_text(what, err).
[[noreturn]] void throw_os_error(const std::string& what, int err);

}  // namespace text
