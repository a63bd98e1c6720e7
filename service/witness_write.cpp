// The witness write route (PUT /witness/<cluster>:<node>).  Every check runs
// before the store is touched, so a rejected write leaves no trace, not even
// an empty cluster node.
#include <string>

#include "http/errors.h"
#include "http/handler.h"
#include "service/document_store.h"
#include "service/row_dump.h"
#include "service/witness.h"

namespace service {
namespace {

// A document's depth in the store dump: under the root, a database and a cluster.
constexpr int kDocumentDumpDepth = 3;

}  // namespace

void witness_write(http::HTTPHandler& handler) {
  http::CallFrame frame(handler, "witness_write");
  const std::string& path = handler.path();
  std::optional<std::string> name = document_name(path);
  if (!name) throw http::RequestError("witness write: no document name in the path " + path);
  std::string cluster = cluster_id(*name);

  std::optional<std::string> field = handler.header("Content-Length");
  if (!field) throw http::RequestError("witness write: no Content-Length header field");
  std::optional<std::size_t> length = parse_content_length(*field);
  if (!length)
    throw http::RequestError("witness write: Content-Length is not a whole number from 0 to " +
                             std::to_string(kMaxBodyBytes) + ": " + *field);

  Document document(parse_witness_body(handler.read_body(*length)));
  if (dump_size_of_row(document.row(), kDocumentDumpDepth) > kMaxDumpBytes)
    throw http::RequestError("witness write: the document's dump form would exceed " +
                             std::to_string(kMaxDumpBytes) + " bytes");

  handler.qdb().lookup(witness_db).lookup(cluster).set(*name, Child(std::move(document)));
  handler.do_httpresp(201, "{\"ok\":true,\"db_name\":\"" + cluster + "\",\"rev\":\"1\"}\n");
}

}  // namespace service
