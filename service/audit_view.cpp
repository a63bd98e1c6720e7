// The audit view route (GET /<db>/...key=["<cluster>"]&include): every
// document of one cluster node as a row, written piece by piece.
#include <string>
#include <string_view>

#include "http/handler.h"
#include "service/document_store.h"
#include "service/witness.h"

namespace service {
namespace {

constexpr std::string_view kKeyStart = "key=[\"";
constexpr std::string_view kKeyEnd = "\"]&include";

}  // namespace

void audit_view(http::HTTPHandler& handler, NestedDict& qdb) {
  http::CallFrame frame(handler, "audit_view");
  const std::string& path = handler.path();  // decoded; begins with '/'
  // Between the leading '/' and the second; empty when there is no second.
  std::size_t second_slash = path.find('/', 1);
  std::string_view db;
  if (second_slash != std::string::npos) db = std::string_view(path).substr(1, second_slash - 1);

  std::size_t start = path.find(kKeyStart);
  std::size_t end = path.find(kKeyEnd);
  if (start == std::string::npos || end == std::string::npos) return;
  start += kKeyStart.size();
  std::string_view key = std::string_view(path).substr(start, end > start ? end - start : 0);

  const NestedDict& cluster = qdb.lookup(db).lookup(key);
  handler.do_httpresp(200, "{\"total_rows\":" + std::to_string(cluster.size()) + ",\"rows\":[");

  // One buffer for every row: after the first few rows it no longer allocates.
  std::string row;
  bool first = true;
  for (const auto& [name, child] : cluster.entries()) {
    row.clear();
    if (!first) row += ',';
    first = false;
    row += "{\"tkid\":\"";
    row += key;
    row += "\",\"_rev\":\"1\",\"doc\":";
    if (const auto* doc = std::get_if<Document>(&child)) {
      row += doc->row();
    } else {
      write_row(row, *std::get<std::unique_ptr<NestedDict>>(child));
    }
    row += '}';
    handler.do_write(row);
  }
  handler.do_write("]}\n");
}

}  // namespace service
