// A handler for the http unit tests: each path exercises one way a route can
// use the handler's operations.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "http/errors.h"
#include "http/handler.h"

namespace http_test {

inline const std::string kProbeVersion = "9.9";

class ProbeHandler final : public http::HTTPHandler {
 public:
  using http::HTTPHandler::HTTPHandler;

  void do_GET() override {
    const std::string& p = path();
    if (p == "/") {
      do_httpresp(200, "{\"couchdb\":\"Welcome\",\"version\":\"" + kProbeVersion + "\"}\n");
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
      http::CallFrame frame(*this, "nested_step");
      throw http::RequestError("deep");
    } else if (p == "/recover-then-fail") {
      try {
        http::CallFrame frame(*this, "inner_step");
        throw http::RequestError("caught");
      } catch (const http::RequestError&) {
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

  void do_PUT() override {
    if (path() == "/two-reads") {
      std::string first = read_body(2);
      do_httpresp(201, first + "|" + read_body(3));
      return;
    }
    const auto length = header("Content-Length");
    if (!length) throw http::RequestError("no Content-Length");
    do_httpresp(201, read_body(std::stoull(*length)));
  }
};

inline http::HandlerFactory probe_factory() {
  return [](http::Connection& conn) -> std::unique_ptr<http::HTTPHandler> {
    return std::make_unique<ProbeHandler>(conn);
  };
}

}  // namespace http_test
