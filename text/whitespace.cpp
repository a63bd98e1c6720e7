// White-space classes: the bytes that split a request line and the
// characters trimmed from the end of a log-file record.
#include "text/whitespace.h"

#include "text/utf8.h"

namespace text {

bool is_request_line_space(unsigned char byte) {
  return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20) || byte == 0x85 ||
         byte == 0xA0;
}

bool is_log_space(char32_t cp) {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view rstrip_log_space(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    // Step back to the first byte of the last code point.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    const char32_t cp = next_code_point(utf8.substr(0, end), i);
    if (i != end || !is_log_space(cp)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

}  // namespace text
