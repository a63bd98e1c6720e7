// WitnessHandler: the service's handler kind.  Its do_GET and do_PUT are the
// route tables over the store; everything else is the front end's.
#pragma once
#include <string>

#include "http/handler.h"
#include "service/document_store.h"

namespace service {

class WitnessHandler final : public http::HTTPHandler {
 public:
  // `qdb` and `version` belong to the main sequence and outlive the handler.
  WitnessHandler(http::Connection& conn, Store& qdb, const std::string& version)
      : http::HTTPHandler(conn), qdb_(qdb), version_(version) {}

  void do_GET() override;
  void do_PUT() override;

 private:
  // GET .../qdbdump: the whole store in the dump form, replied and logged.
  void store_dump();

  Store& qdb_;
  const std::string& version_;
};

// Makes a WitnessHandler over `qdb` and `version` for every connection.
http::HandlerFactory witness_handler_factory(Store& qdb, const std::string& version);

}  // namespace service
