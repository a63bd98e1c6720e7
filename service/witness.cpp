// The witness write's pure parts: Content-Length, the body pipeline and the
// path pieces.  Nothing here touches a connection or the store.
#include "service/witness.h"

#include "http/errors.h"
#include "json/reader.h"
#include "text/utf8.h"

namespace service {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::size_t> parse_content_length(std::string_view value) {
  std::size_t i = 0, end = value.size();
  while (i < end && is_blank(value[i])) ++i;
  while (end > i && is_blank(value[end - 1])) --end;
  bool negative = false;
  if (i < end && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i == end) return std::nullopt;
  std::size_t n = 0;
  for (; i < end; ++i) {
    char c = value[i];
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    // Checked per digit, so a long run of digits cannot overflow.
    if (n > kMaxBodyBytes) return std::nullopt;
  }
  if (negative && n != 0) return std::nullopt;
  return n;
}

json::Value parse_witness_body(std::string_view body) {
  // Checked up front so that broken UTF-8 anywhere, not only inside a
  // string, is reported as what it is.
  if (!text::is_valid_utf8(body))
    throw http::RequestError("witness write: the request body is not well-formed UTF-8");
  // Parsed as sent: rewriting any character would silently change numbers
  // and strings that the node reports as stored.
  return json::parse(body, json::kMaxDepth);
}

std::optional<std::string_view> path_piece(std::string_view path, std::size_t n) {
  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
  std::size_t stop = path.find('/', start);
  return path.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
}

std::optional<std::string> document_name(std::string_view path) {
  auto piece = path_piece(path, 2);
  if (!piece) return std::nullopt;
  return std::string(*piece);
}

std::string cluster_id(std::string_view document_name) {
  return std::string(document_name.substr(0, document_name.find(':')));
}

}  // namespace service
