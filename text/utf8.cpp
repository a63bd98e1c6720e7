// UTF-8 validation, decoding and encoding.  One scanner serves the strict
// check, the generalised check and the replacing decoder, so they agree on
// where a sequence ends.
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace text {
namespace {

struct Scan {
  std::size_t length;  // whole sequence when ok, else the maximal ill-formed subpart
  bool ok;
};

// Table 3-7 of well-formed byte sequences; with `surrogates` the lead byte ED
// also takes A0..BF (the generalised form).
Scan scan_sequence(std::string_view b, std::size_t i, bool surrogates) {
  const auto c = static_cast<unsigned char>(b[i]);
  if (c < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED && !surrogates) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + n >= b.size()) return {n, false};
    const auto d = static_cast<unsigned char>(b[i + n]);
    if (d < lo || d > hi) return {n, false};
    lo = 0x80;
    hi = 0xBF;
    ++n;
  }
  return {n, true};
}

// Code point of a sequence already known to be well formed (generalised).
char32_t decode_sequence(const unsigned char* p, std::size_t length) {
  switch (length) {
    case 1:
      return p[0];
    case 2:
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// Index of the first byte at or after `i` that is not ASCII (8 bytes a step).
std::size_t skip_ascii(std::string_view b, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 8 <= b.size()) {
    std::uint64_t word;
    std::memcpy(&word, b.data() + i, 8);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < b.size() && static_cast<unsigned char>(b[i]) < 0x80) ++i;
  return i;
}

bool all_well_formed(std::string_view bytes, bool surrogates) {
  std::size_t i = 0;
  for (;;) {
    i = skip_ascii(bytes, i);
    if (i >= bytes.size()) return true;
    const Scan s = scan_sequence(bytes, i, surrogates);
    if (!s.ok) return false;
    i += s.length;
  }
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    const char buf[2] = {static_cast<char>(0xC0 | (cp >> 6)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(buf, 2);
  } else if (cp < 0x10000) {
    const char buf[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                         static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(buf, 3);
  } else {
    const char buf[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(buf, 4);
  }
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) append_utf8(out, static_cast<unsigned char>(ch));
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return all_well_formed(bytes, false); }

bool is_generalised_utf8(std::string_view bytes) { return all_well_formed(bytes, true); }

std::size_t well_formed_length(std::string_view bytes, std::size_t i) {
  const Scan s = scan_sequence(bytes, i, false);
  return s.ok ? s.length : 0;
}

std::optional<Decoded> decode_at(std::string_view bytes, std::size_t i) {
  const Scan s = scan_sequence(bytes, i, false);
  if (!s.ok) return std::nullopt;
  return Decoded{
      decode_sequence(reinterpret_cast<const unsigned char*>(bytes.data()) + i, s.length),
      s.length};
}

std::string decode_utf8_replacing(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (;;) {
    const std::size_t ascii_end = skip_ascii(bytes, i);
    out.append(bytes.data() + i, ascii_end - i);
    i = ascii_end;
    if (i >= bytes.size()) return out;
    const Scan s = scan_sequence(bytes, i, false);
    if (s.ok) {
      out.append(bytes.data() + i, s.length);
    } else {
      append_utf8(out, kReplacementChar);
    }
    i += s.length;
  }
}

char32_t next_code_point(std::string_view utf8, std::size_t& i) {
  const Scan s = scan_sequence(utf8, i, true);
  if (!s.ok) {
    // Not generalised UTF-8 after all: never read past the end, and report
    // the broken stretch as one replacement character.
    i += s.length;
    return kReplacementChar;
  }
  const char32_t cp =
      decode_sequence(reinterpret_cast<const unsigned char*>(utf8.data() + i), s.length);
  i += s.length;
  return cp;
}

std::size_t count_code_points(std::string_view utf8) {
  // Every code point has exactly one byte that is not a continuation byte.
  std::size_t n = 0;
  for (const char ch : utf8) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

}  // namespace text
