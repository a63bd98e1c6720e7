// The listening socket and the serve loop: one connection at a time, each
// handled to its end and closed before the next is accepted.
#include "http/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "http/connection.h"
#include "http/errors.h"
#include "http/tls.h"
#include "output/custom_io.h"
#include "text/os_error.h"

namespace http {
namespace {

constexpr long long kMaxPort = 65535;

std::runtime_error os_failure(const std::string& what, int err) {
  return std::runtime_error(text::os_error_text(what, err));
}

PeerAddress peer_address(const sockaddr_in6& addr) {
  PeerAddress peer;
  char host[NI_MAXHOST];
  // getnameinfo adds "%<interface>" to a scoped (link-local) address.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host,
                    nullptr, 0, NI_NUMERICHOST) == 0) {
    peer.host = host;
  } else if (::inet_ntop(AF_INET6, &addr.sin6_addr, host, sizeof host) != nullptr) {
    peer.host = host;
  }
  peer.port = ntohs(addr.sin6_port);
  peer.flowinfo = ntohl(addr.sin6_flowinfo);
  peer.scope_id = addr.sin6_scope_id;
  return peer;
}

// Restores the default SIGINT (and SIGHUP) action however serving ends.
struct SigintScope {
  explicit SigintScope(bool reload_on_sighup) {
    clear_interrupt();
    catch_sigint(reload_on_sighup);
  }
  ~SigintScope() {
    release_sigint();
    clear_interrupt();  // the flag means something only while serving
  }
};

// A reload costs nothing but its own report: a failure here, even of the
// report, must not end the serving.
void run_reload(const ReloadHook& on_reload) {
  if (!on_reload) return;
  try {
    on_reload();
  } catch (const std::exception& e) {
    const std::string line = std::string("tolvek: reload failed: ") + e.what() + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
  }
}

// Waits for a connection to accept; false on SIGINT.  SIGINT is blocked
// while serving except inside the waits (see wait_sigmask), so an interrupt
// that came while a connection was served is still pending here and ends
// this wait at once.
bool wait_for_connection(int fd, const ReloadHook& on_reload) {
  for (;;) {
    if (interrupt_requested()) return false;
    if (reload_requested()) {
      clear_reload();
      run_reload(on_reload);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    const int rc = ::ppoll(&p, 1, nullptr, wait_sigmask());
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) throw os_failure("poll", errno);
  }
}

}  // namespace

HTTPServerV6::HTTPServerV6(const std::string& host, long long port, HandlerContext ctx,
                           HandlerFactory make_handler)
    : ctx_(ctx), make_handler_(std::move(make_handler)) {
  if (port < 0 || port > kMaxPort) throw std::runtime_error("port must be 0-65535");
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET6, host.c_str(), &addr.sin6_addr) != 1) {
    throw std::runtime_error("not an IPv6 address: " + host);
  }
  UniqueFd sock(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = sock.get();
  if (fd < 0) throw os_failure("socket", errno);
  // Lets a restart bind at once while connections of the last run linger.
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    throw os_failure("setsockopt(SO_REUSEADDR)", errno);
  }
  const std::string where = "[" + host + "]:" + std::to_string(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    throw os_failure("bind " + where, errno);
  }
  if (::listen(fd, kListenBacklog) != 0) throw os_failure("listen " + where, errno);
  fd_ = std::move(sock);
}

HTTPServerV6::~HTTPServerV6() { server_close(); }

void HTTPServerV6::wrap_tls(std::shared_ptr<TlsContext> tls) { tls_ = std::move(tls); }

int HTTPServerV6::port() const {
  sockaddr_in6 addr{};
  socklen_t len = sizeof addr;
  if (!fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin6_port);
}

void HTTPServerV6::server_close() { fd_.reset(); }

void HTTPServerV6::serve_forever(const ReloadHook& on_reload) {
  if (!fd_) throw std::runtime_error("serve_forever: the server is closed");
  ignore_sigpipe();
  SigintScope sigint(static_cast<bool>(on_reload));
  while (wait_for_connection(fd_.get(), on_reload)) {
    sockaddr_in6 addr{};
    socklen_t len = sizeof addr;
    UniqueFd conn_fd(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!conn_fd) continue;  // reset before accept, out of descriptors: next one
    if (!serve_connection(std::move(conn_fd), peer_address(addr))) break;
    if (interrupt_requested()) break;  // SIGINT that arrived outside any wait
  }
}

bool HTTPServerV6::serve_connection(UniqueFd fd, const PeerAddress& peer) {
  std::unique_ptr<Connection> conn;
  try {
    if (tls_) {
      conn = make_tls_connection(std::move(fd), peer, *tls_, ctx_.timeout);
    } else {
      conn = std::make_unique<SocketConnection>(std::move(fd), peer, ctx_.timeout);
    }
  } catch (const std::exception& e) {
    report_request_failure(peer, "HTTPServerV6::serve_connection", describe_failure(e));
    return true;
  }
  Unread unread = Unread::kNone;
  try {
    std::unique_ptr<HTTPHandler> handler = make_handler_(*conn);
    handler->handle();
    unread = handler->unread_input();
  } catch (const Interrupted&) {
    conn->close();  // at once: no further bytes, nothing read
    return false;
  } catch (const std::exception& e) {
    // handle() reports its own failures; this is a failure of the report
    // itself (an output sink that refused).  It costs this connection only.
    report_serve_failure(peer, describe_failure(e));
  } catch (...) {
    report_serve_failure(peer, "unknown failure");
  }
  conn->finish(unread);
  return true;
}

void HTTPServerV6::report_serve_failure(const PeerAddress& peer, const std::string& failure) {
  try {
    report_request_failure(peer, "HTTPServerV6::serve_connection", failure);
  } catch (...) {
    // The error sink itself refuses: descriptor 2 is the last place left.
    const std::string line = "tolvek: request from " + peer.host + " failed: " + failure + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
  }
}

}  // namespace http
