// The GET and PUT route tables of HTTPHandler.  Tests run in a fixed order and
// the first that holds chooses the route.  Inserted values (database names,
// the version) go into reply bodies as they are, without JSON escaping.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/errors.h"
#include "http/handler.h"
#include "service/document_store.h"
#include "service/witness.h"
#include "text/percent.h"

namespace {

// "/<name>/" with no further '/' inside, and "/" alone: the database name.
std::optional<std::string_view> database_name(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.back() != '/') return std::nullopt;
  if (path.size() == 1) return std::string_view();
  if (path.find('/', 1) != path.size() - 1) return std::nullopt;
  return path.substr(1, path.size() - 2);
}

std::string db_name_body(std::string_view db) {
  std::string body = "{\"db_name\":\"";
  body += db;
  body += "\"}\n";
  return body;
}

constexpr std::string_view kNotFoundBody = "{\"error\":\"not_found\",\"reason\":\"no_db_file\"}\n";

}  // namespace

namespace service {

// Defined beside the routes on purpose: only http/ calls do_GET and do_PUT, so
// a static link that scans the service library before http's would leave them
// out.  Every program that makes a store references this function, which
// brings the routes along.
std::unique_ptr<NestedDict> make_qdb() {
  auto root = nested_dict();
  root->set(witness_db, nested_dict());
  return root;
}

}  // namespace service

namespace http {

void HTTPHandler::do_GET() {
  set_path(text::decode_get_path(path()));
  const std::string& p = path();

  if (p.empty() || p.front() != '/') {
    do_httpresp(404, "");
  } else if (p == "/") {
    do_httpresp(200, "{\"couchdb\":\"Welcome\",\"version\":\"" + version() + "\"}\n");
  } else if (auto db = database_name(p)) {
    if (qdb().contains(*db)) {
      do_httpresp(200, db_name_body(*db));
    } else {
      log_message("Database not found: " + std::string(*db));
      do_httpresp(200, kNotFoundBody);
    }
  } else if (p.find("audit") != std::string::npos) {
    service::audit_view(*this);
  } else if (p.find("qdbdump") != std::string::npos) {
    std::string text = "qdb dump: ";
    service::write_dump(text, qdb());
    text += '\n';
    do_httpresp(200, text);
    log_message(text);
  } else {
    log_message("Unhandled GET request: " + p);
  }
}

void HTTPHandler::do_PUT() {
  const std::string& p = path();  // as it arrived: PUT paths are not decoded

  if (auto db = database_name(p)) {
    if (qdb().contains(*db)) {
      do_httpresp(200, "");
    } else {
      std::string name(*db);
      log_message("Add database: " + name);
      qdb().set(name, service::nested_dict());
      do_httpresp(201, db_name_body(name));
    }
    return;
  }
  if (p.find("/_") != std::string::npos) return;
  std::optional<std::string_view> second = service::path_piece(p, 1);
  if (!second) throw RequestError("PUT path holds no '/': " + p);
  if (*second == service::witness_db) service::witness_write(*this);
}

}  // namespace http
