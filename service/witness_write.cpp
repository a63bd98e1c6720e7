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

// Returns the nested map held in a child slot, or null when the slot is absent or holds something
// other than a map (such as a Document), so callers can chain lookups without creating anything.
const NestedDict* map_at(const Child* c) {
  auto* map = c ? std::get_if<std::unique_ptr<NestedDict>>(c) : nullptr;
  return map ? map->get() : nullptr;
}

// Dump bytes of the document that a write of `name` in `cluster` replaces.
std::size_t replaced_dump_bytes(const NestedDict& qdb, const std::string& cluster,
                                const std::string& name) {
  // Walks witness_db, then the cluster, then the name through const get calls only, so nothing is
  // created; a missing level, or an entry that is not a Document, yields 0, which means the write
  // adds a new document.
  const NestedDict* db = map_at(qdb.get(witness_db));
  const NestedDict* cl = db ? map_at(db->get(cluster)) : nullptr;
  const Child* doc = cl ? cl->get(name) : nullptr;
  const Document* d = doc ? std::get_if<Document>(doc) : nullptr;
  return d ? d->dump_bytes() : 0;
}

}  // namespace

void witness_write(http::HTTPHandler& handler, Store& qdb) {
  http::CallFrame frame(handler, "witness_write");
  const std::string& path = handler.path();
  // The name is path piece 2 of the path as it arrived: "/witness/c1:n2" gives "c1:n2", and
  // cluster_id cuts it to "c1".
  std::optional<std::string> name = document_name(path);
  if (!name) throw http::RequestError("witness write: no document name in the path " + path);
  std::string cluster = cluster_id(*name);

  std::optional<std::string> field = handler.header("Content-Length");
  if (!field) throw http::RequestError("witness write: no Content-Length header field");
  std::optional<std::size_t> length = parse_content_length(*field);
  if (!length)
    throw http::RequestError("witness write: Content-Length is not a whole number from 0 to " +
                             std::to_string(kMaxBodyBytes) + ": " + *field);

  // A body that is not valid UTF-8 or not valid JSON throws here, before the store is touched.
  Document document(parse_witness_body(handler.read_body(*length)));
  if (document.dump_bytes() > kMaxDumpBytes)
    throw http::RequestError("witness write: the document's dump form would exceed " +
                             std::to_string(kMaxDumpBytes) + " bytes");
  // New store total is the current total minus the document being replaced plus the new one; with
  // 100 stored, 30 replaced and 50 written it is 120. This relies on document_dump_bytes already
  // counting the replaced document.
  const std::size_t total =
      qdb.document_dump_bytes - replaced_dump_bytes(qdb, cluster, *name) + document.dump_bytes();
  if (total > kMaxStoreDumpBytes)
    throw http::RequestError("witness write: the store's dump form would exceed " +
                             std::to_string(kMaxStoreDumpBytes) + " bytes");

  // lookup creates the database and cluster levels when they are missing, which is why it runs
  // only after every check has passed.
  qdb.lookup(witness_db).lookup(cluster).set(*name, Child(std::move(document)));
  qdb.document_dump_bytes = total;
  handler.do_httpresp(201, "{\"ok\":true,\"db_name\":\"" + cluster + "\",\"rev\":\"1\"}\n");
}

}  // namespace service
