// The white-space classes the service uses in different places.
#pragma once
#include <string_view>

namespace text {

// Bytes that split a request line into words: 09-0D, 1C-1F, 20, 85, A0.
bool is_request_line_space(unsigned char byte);

// Characters stripped from the end of a log-file record: 09-0D, 1C-20, 85, A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_log_space(char32_t cp);

// `utf8` without its trailing log white space.
std::string_view rstrip_log_space(std::string_view utf8);

}  // namespace text
