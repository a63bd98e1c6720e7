// The one way tests reach a server on loopback: a blocking TCP client socket
// connected to a numeric address, with its later waits optionally bounded.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace support {

// Connects to `host` on `port`; `host` is a numeric address, IPv6 when it
// holds a ':' ("::1"), IPv4 otherwise ("127.0.0.1").  With `wait_seconds` > 0
// every later send and receive gives up after that long.  Returns the socket,
// which the caller closes, or -1 when the address does not parse or nothing
// accepts there.
inline int connect_loopback(int port, const std::string& host = "::1", int wait_seconds = 0) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return -1;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return -1;
    len = sizeof *a;
  }
  const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  if (wait_seconds > 0) {
    const timeval tv{wait_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return fd;
}

// The local port of a connected socket: the client port the server logs.
inline int local_port(int fd) {
  sockaddr_storage me{};
  socklen_t len = sizeof me;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) return -1;
  return ntohs(me.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&me)->sin6_port
                                        : reinterpret_cast<const sockaddr_in*>(&me)->sin_port);
}

}  // namespace support
