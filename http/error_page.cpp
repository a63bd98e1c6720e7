// Reason phrases, the explanations of the error page, the quoting of user
// text inside a reason phrase, and the page itself.
#include "http/error_page.h"

#include <iterator>

#include "text/hex.h"
#include "text/utf8.h"

namespace http {

namespace {

// One row of a code-to-text table; the texts are string literals, so the views returned from them
// never dangle.
struct CodeText {
  int code;
  std::string_view text;
};

constexpr CodeText kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

constexpr CodeText kExplanations[] = {
    {400, "Bad request syntax or unsupported method"},
    {404, "Nothing matches the given URI"},
    {414, "URI is too long"},
    {431, "The server refused this request because the request header fields are too large"},
    {501, "Server does not support this operation"},
    {505, "Cannot fulfill request"},
};

// Scans the table in order and returns the first row whose code matches, else `fallback`.
std::string_view lookup(const CodeText* begin, const CodeText* end, int code,
                        std::string_view fallback) {
  for (const CodeText* it = begin; it != end; ++it) {
    if (it->code == code) return it->text;
  }
  return fallback;
}

}  // namespace

// An unlisted code such as 418 gets an empty phrase, so callers see "" rather than a placeholder.
std::string_view reason_phrase(int code) {
  return lookup(std::begin(kReasonPhrases), std::end(kReasonPhrases), code, "");
}

// Only six codes have their own sentence; e.g. 404 gives "Nothing matches the given URI", while
// 403 gets the fallback.
std::string_view explanation(int code) {
  return lookup(std::begin(kExplanations), std::end(kExplanations), code, "No further explanation");
}

// Works per decoded code point and copies unaffected ones byte for byte, so multi-byte UTF-8
// passes through unchanged; e.g. a'b becomes a\'b and a tab becomes \x followed by 09.
std::string quote_user_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    // Advances `i` past one code point; the bytes from `start` to `i` are what gets copied back
    // out.
    const char32_t cp = text::next_code_point(text, i);
    if (cp == U'\\') {
      out += "\\\\";
    } else if (cp == U'\'') {
      out += "\\'";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      // A control character could end or rewrite a log line.
      out += "\\x";
      // Control code points are below 0x100, so two hex digits are enough.
      text::append_hex(out, cp, 2);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

namespace {

// The reason is placed only in element text, never in an attribute, so quotes are left as they
// are.
std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The code is formatted once and shown twice; e.g. error_page(404, "Not Found") shows "Message:
// Not Found." and "404 - Nothing matches the given URI.".
std::string error_page(int code, std::string_view reason) {
  const std::string code_text = std::to_string(code);
  std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"\n"
      "        \"http://www.w3.org/TR/html4/strict.dtd\">\n"
      "<html>\n"
      "    <head>\n"
      "        <meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">\n"
      "        <title>Error response</title>\n"
      "    </head>\n"
      "    <body>\n"
      "        <h1>Error response</h1>\n"
      "        <p>Error code: ";
  page += code_text;
  page += "</p>\n        <p>Message: ";
  // The reason may hold user text, so it is HTML-escaped here; the explanation comes from the
  // fixed table and is not.
  page += escape_html_text(reason);
  page += ".</p>\n        <p>Error code explanation: ";
  page += code_text;
  page += " - ";
  page += explanation(code);
  page += ".</p>\n    </body>\n</html>\n";
  return page;
}

}  // namespace http
