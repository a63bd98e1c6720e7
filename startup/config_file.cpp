/*
 * Loads the JSON configuration file into Settings. A path that access reports as unreadable is
 * skipped, leaving the settings unchanged; otherwise the file is read, a leading UTF-8 BOM is
 * rejected, and ill-formed UTF-8 is reported with the first bad byte and its line, column and
 * character offset. The two helpers exist only to build that message. A parse error is rethrown as
 * StartupError with the same prefix, and a parsed value is handed to merge_config.
 */
#include "startup/config_file.h"

#include <unistd.h>

#include "json/reader.h"
#include "startup/program_dir.h"
#include "startup/startup_error.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace startup {

namespace {

// Line, column (from 1) and character offset (from 0) of byte `pos`.
std::string position_of(const std::string& data, std::size_t pos) {
  std::size_t line = 1, column = 1, offset = 0;
  // The offset grows by one per code point, because next_code_point advances i past a whole
  // character; so offset is a character index, not a byte index.
  for (std::size_t i = 0; i < pos && i < data.size(); ++offset) {
    char32_t cp = text::next_code_point(data, i);
    if (cp == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column) + " (char " +
         std::to_string(offset) + ")";
}

// Byte index of the first ill-formed UTF-8 sequence (data must be invalid).
std::size_t first_invalid_utf8(const std::string& data) {
  std::size_t i = 0;
  while (i < data.size()) {
    // The sequence length is guessed from the lead byte; a continuation byte or an ASCII byte is
    // checked alone. substr clamps at the end, so a sequence cut short by the end of the data is
    // checked as shorter and fails there.
    std::size_t len = 1;
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (b >= 0xF0)
      len = 4;
    else if (b >= 0xE0)
      len = 3;
    else if (b >= 0xC0)
      len = 2;
    if (!text::is_valid_utf8(std::string_view(data).substr(i, len))) return i;
    i += len;
  }
  return data.size();
}

}  // namespace

void load_config(Settings& s, const std::string& path) {
  if (access(path.c_str(), R_OK) != 0) return;
  std::string data;
  if (!read_file(path, data)) throw StartupError("Error:  could not read config file: " + path, 1);
  const std::string where = "Error:  config file " + path + ": ";
  // rfind with start 0 matches only at the very beginning, so this is a prefix test.
  if (data.rfind("\xEF\xBB\xBF", 0) == 0)
    throw StartupError(where + "Unexpected UTF-8 BOM: line 1 column 1 (char 0)", 1);
  if (!text::is_valid_utf8(data)) {
    std::size_t bad = first_invalid_utf8(data);
    std::string byte = "0x";
    text::append_hex(byte, static_cast<unsigned char>(data[bad]), 2);
    throw StartupError(
        where + "cannot decode byte " + byte + " as UTF-8: " + position_of(data, bad), 1);
  }
  json::Value config;
  try {
    config = json::parse(data);
  } catch (const json::ParseError& e) {
    throw StartupError(where + e.what(), 1);
  }
  merge_config(s, config);
}

}  // namespace startup
