// Routes for the http unit tests, standing in for the service's do_GET and
// do_PUT: each path exercises one way a route can use the handler.
#include <stdexcept>
#include <string>

#include "http/errors.h"
#include "http/handler.h"

namespace http {

void HTTPHandler::do_GET() {
  const std::string& p = path();
  if (p == "/") {
    do_httpresp(200, "{\"couchdb\":\"Welcome\",\"version\":\"" + version() + "\"}\n");
  } else if (p == "/empty") {
    do_httpresp(200, "");
  } else if (p == "/pieces") {
    do_httpresp(200, "a");
    do_write("b");
    do_write("c");
  } else if (p == "/fail-after-head") {
    do_httpresp(200, "part1");
    do_write("part2");
    throw std::runtime_error("route broke");
  } else if (p == "/nested-failure") {
    CallFrame frame(*this, "nested_step");
    throw RequestError("deep");
  } else if (p == "/recover-then-fail") {
    try {
      CallFrame frame(*this, "inner_step");
      throw RequestError("caught");
    } catch (const RequestError&) {
    }
    do_httpresp(200, "");
    throw std::runtime_error("later");
  } else if (p == "/log") {
    log_message("100%s %d %%");  // and no reply at all
  } else if (p == "/nothing") {
  } else if (p == "/header") {
    const auto value = header("X-Probe");
    do_httpresp(200, value ? *value : "<none>");
  } else if (p.rfind("/echo", 0) == 0) {
    do_httpresp(200, command() + "|" + path() + "|" + request_version() + "|" + requestline());
  } else {
    do_httpresp(404, "");
  }
}

void HTTPHandler::do_PUT() {
  if (path() == "/two-reads") {
    std::string first = read_body(2);
    do_httpresp(201, first + "|" + read_body(3));
    return;
  }
  const auto length = header("Content-Length");
  if (!length) throw RequestError("no Content-Length");
  do_httpresp(201, read_body(std::stoull(*length)));
}

}  // namespace http
