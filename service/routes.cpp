// The GET and PUT route tables of WitnessHandler.  Tests run in a fixed order
// and the first that holds chooses the route.  Inserted values (database
// names, the version) go into reply bodies as they are, without JSON escaping.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/errors.h"
#include "service/document_store.h"
#include "service/witness.h"
#include "service/witness_handler.h"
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
constexpr std::string_view kDumpPrefix = "qdb dump: ";

}  // namespace

namespace service {

http::HandlerFactory witness_handler_factory(Store& qdb, const std::string& version) {
  return [&qdb, &version](http::Connection& conn) -> std::unique_ptr<http::HTTPHandler> {
    return std::make_unique<WitnessHandler>(conn, qdb, version);
  };
}

void WitnessHandler::do_GET() {
  set_path(text::decode_get_path(path()));
  const std::string& p = path();

  if (p.empty() || p.front() != '/') {
    do_httpresp(404, "");
  } else if (p == "/") {
    do_httpresp(200, "{\"couchdb\":\"Welcome\",\"version\":\"" + version_ + "\"}\n");
  } else if (auto db = database_name(p)) {
    if (qdb_.contains(*db)) {
      do_httpresp(200, db_name_body(*db));
    } else {
      log_message("Database not found: " + std::string(*db));
      do_httpresp(200, kNotFoundBody);
    }
  } else if (p.find("audit") != std::string::npos) {
    audit_view(*this, qdb_);
  } else if (p.find("qdbdump") != std::string::npos) {
    store_dump();
  } else {
    log_message("Unhandled GET request: " + p);
  }
}

void WitnessHandler::store_dump() {
  // The dump can reach hundreds of megabytes, so it is never held whole: it
  // is made once for the reply and once more for the log line, in pieces.
  // A dump of one piece goes out in the one write of the reply, as always.
  bool replied = false;
  write_dump_pieces(qdb_, kDumpPrefix, "\n", [this, &replied](std::string_view piece) {
    if (replied) {
      do_write(piece);
    } else {
      do_httpresp(200, piece);
      replied = true;
    }
  });
  log_message([this](const output::PieceWriter& piece) {
    write_dump_pieces(qdb_, kDumpPrefix, "\n", piece);
  });
}

void WitnessHandler::do_PUT() {
  const std::string& p = path();  // as it arrived: PUT paths are not decoded

  if (auto db = database_name(p)) {
    if (qdb_.contains(*db)) {
      do_httpresp(200, "");
    } else {
      std::string name(*db);
      log_message("Add database: " + name);
      qdb_.set(name, nested_dict());
      do_httpresp(201, db_name_body(name));
    }
    return;
  }
  if (p.find("/_") != std::string::npos) return;
  std::optional<std::string_view> second = path_piece(p, 1);
  if (!second) throw http::RequestError("PUT path holds no '/': " + p);
  if (*second == witness_db) witness_write(*this, qdb_);
}

}  // namespace service
