// UTF-8 helpers.  Inside the program all text is "generalised" UTF-8: lone
// surrogates (from JSON \ud800 escapes) are encoded like any other code point,
// so byte order equals code point order.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends the generalised UTF-8 form of `cp` (surrogates allowed).
void append_utf8(std::string& out, char32_t cp);

// Each byte becomes the character with that code point (request line, headers).
std::string latin1_to_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 in the strict sense: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Length (1..4) of the well-formed UTF-8 sequence that starts at `i`, or 0
// when the bytes there are ill-formed or cut short.  `i` must be < size.
std::size_t well_formed_length(std::string_view bytes, std::size_t i);

// True when `bytes` is generalised UTF-8: strict UTF-8 except that the
// surrogates U+D800..U+DFFF are allowed.
bool is_generalised_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8 and replaces each maximal ill-formed subpart by one
// U+FFFD (so E2 82 gives one U+FFFD and F0 80 80 three).
std::string decode_utf8_replacing(std::string_view bytes);

// A strict UTF-8 character: its code point and its length in bytes.
struct Decoded {
  char32_t cp;
  std::size_t length;
};
// The character whose strict UTF-8 sequence starts at `i`, or nullopt when
// the bytes there are ill-formed or cut short.  `i` must be < size.
std::optional<Decoded> decode_at(std::string_view bytes, std::size_t i);

// Reads the code point that starts at `i` in generalised UTF-8 text and moves
// `i` past it.  Text must be generalised UTF-8 (as produced by this module).
char32_t next_code_point(std::string_view utf8, std::size_t& i);

// Number of code points in generalised UTF-8 text.
std::size_t count_code_points(std::string_view utf8);

}  // namespace text
