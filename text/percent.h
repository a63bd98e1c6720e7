// Percent decoding of GET request paths.
#pragma once
#include <string>
#include <string_view>

namespace text {

// `path` is the request path as UTF-8 text (its characters are the request
// bytes).  A path without '%' is returned unchanged.  Otherwise, within each
// stretch of ASCII characters, "%XX" (hex, either case) becomes that byte and
// the stretch's bytes are read as UTF-8 with U+FFFD per maximal ill-formed
// subpart; characters above U+007F stay as they are.
std::string decode_get_path(std::string_view path);

}  // namespace text
