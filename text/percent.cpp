// Percent decoding of GET request paths: only ASCII stretches are decoded,
// and their bytes are then read as UTF-8 with replacement.
#include "text/percent.h"

#include "text/hex.h"
#include "text/utf8.h"

namespace text {
namespace {

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Decodes the %XX escapes of one ASCII stretch into `bytes`; a '%' without
// two hex digits after it stays as it is.
void unescape_stretch(std::string_view stretch, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < stretch.size(); ++i) {
    if (stretch[i] == '%' && i + 2 < stretch.size()) {
      const int hi = hex_value(stretch[i + 1]);
      const int lo = hex_value(stretch[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += stretch[i];
  }
}

}  // namespace

std::string decode_get_path(std::string_view path) {
  if (path.find('%') == std::string_view::npos) return std::string(path);
  std::string out;
  out.reserve(path.size());
  std::string bytes;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = i;
    if (is_ascii(path[i])) {
      while (end < path.size() && is_ascii(path[end])) ++end;
      unescape_stretch(path.substr(i, end - i), bytes);
      out += decode_utf8_replacing(bytes);
    } else {
      // Bytes of characters above U+007F are copied as they are.
      while (end < path.size() && !is_ascii(path[end])) ++end;
      out.append(path.data() + i, end - i);
    }
    i = end;
  }
  return out;
}

}  // namespace text
