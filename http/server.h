// HTTPServerV6: the listening socket on "::" (dual stack by the system
// default, SO_REUSEADDR, backlog 5) and the serve loop, one connection at a
// time.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "http/handler.h"
#include "http/unique_fd.h"

namespace http {

class TlsContext;

inline constexpr int kListenBacklog = 5;

// Asked for between connections when SIGHUP came while serving.
using ReloadHook = std::function<void()>;

class HTTPServerV6 {
 public:
  // Creates, binds and listens; `make_handler` makes the handler of every
  // accepted connection.  Throws std::runtime_error with a readable message
  // (port in use, out of range, no IPv6).
  HTTPServerV6(const std::string& host, long long port, HandlerContext ctx,
               HandlerFactory make_handler);
  ~HTTPServerV6();
  HTTPServerV6(const HTTPServerV6&) = delete;
  HTTPServerV6& operator=(const HTTPServerV6&) = delete;

  // Every later connection speaks TLS with this context.
  void wrap_tls(std::shared_ptr<TlsContext> tls);
  // Accepts and serves connections until SIGINT; catches SIGINT only here.
  // With `on_reload`, SIGHUP is caught here too and runs it between
  // connections; the connection being served and the listener stay as
  // they are.  Without it SIGHUP keeps its default action.
  void serve_forever(const ReloadHook& on_reload = nullptr);
  void server_close();
  int port() const;

 private:
  // Runs one exchange and closes the connection; false when SIGINT ended it.
  bool serve_connection(UniqueFd fd, const PeerAddress& peer);
  static void report_serve_failure(const PeerAddress& peer, const std::string& failure);

  UniqueFd fd_;
  HandlerContext ctx_;
  HandlerFactory make_handler_;
  std::shared_ptr<TlsContext> tls_;
};

}  // namespace http
