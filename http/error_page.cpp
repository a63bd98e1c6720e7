// Reason phrases, the explanations of the error page, the quoting of user
// text inside a reason phrase, and the page itself.
#include "http/error_page.h"

#include <cstdio>

#include "text/utf8.h"

namespace http {

std::string_view reason_phrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

std::string_view explanation(int code) {
  switch (code) {
    case 400: return "Bad request syntax or unsupported method";
    case 404: return "Nothing matches the given URI";
    case 414: return "URI is too long";
    case 431: return "The server refused this request because the request header fields are too large";
    case 501: return "Server does not support this operation";
    case 505: return "Cannot fulfill request";
    default: return "No further explanation";
  }
}

std::string quote_user_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = text::next_code_point(text, i);
    if (cp == U'\\') {
      out += "\\\\";
    } else if (cp == U'\'') {
      out += "\\'";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      // A control character could end or rewrite a log line.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(cp));
      out += hex;
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

namespace {

std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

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
  page += escape_html_text(reason);
  page += ".</p>\n        <p>Error code explanation: ";
  page += code_text;
  page += " - ";
  page += explanation(code);
  page += ".</p>\n    </body>\n</html>\n";
  return page;
}

}  // namespace http
