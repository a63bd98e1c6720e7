// The front end's own error replies: reason phrases and the HTML page.
#pragma once
#include <string>
#include <string_view>

namespace http {

// Standard reason phrase of a status code ("OK", "Created", "Not Found", ...).
std::string_view reason_phrase(int code);
// One-sentence explanation used on the error page.
std::string_view explanation(int code);
// User bytes (method, version word, request line) made safe to quote inside a
// reason phrase: no control characters or quotes that could break a log line
// or the page.
std::string quote_user_text(std::string_view text);
// The HTML 4.01 Strict error page (UTF-8).
std::string error_page(int code, std::string_view reason);

}  // namespace http
