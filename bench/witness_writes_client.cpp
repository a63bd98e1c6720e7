// Load client for bench/witness_writes.sh: one request per connection over
// IPv6 loopback, as cluster nodes talk to the witness.
//   put <port> <count> <clusters> [first]
//        witness writes of documents first.. first+count-1; prints
//        "<count> <seconds> <body bytes>"
//   get <port> <path> <repeat> <expected text>
//        prints "<median ms> <min ms> <reply bytes> <median ms to close>", times from
//        the connect to the last reply byte, and to the server's close
// Exits non-zero on any reply that is not the expected status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

// Sends `request` on a new connection and returns everything until the
// server closes; `last_byte` is when the last byte arrived (the server may
// still be busy after that, before it closes).
std::string exchange(int port, const std::string& request, Clock::time_point* last_byte = nullptr) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  addr.sin6_addr = in6addr_loopback;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  for (std::size_t off = 0; off < request.size();) {
    ssize_t n = write(fd, request.data() + off, request.size() - off);
    if (n <= 0) die("write");
    off += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) die("read");
    if (n == 0) break;
    if (last_byte) *last_byte = Clock::now();
    reply.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return reply;
}

void expect_status(const std::string& reply, const char* status, const std::string& what) {
  if (reply.compare(0, std::strlen(status), status) != 0) {
    std::fprintf(stderr, "%s: unexpected reply: %.200s\n", what.c_str(), reply.c_str());
    std::exit(1);
  }
}

int put(int port, int count, int clusters, int first) {
  std::size_t body_bytes = 0;
  char body[128], path[64];
  auto start = Clock::now();
  for (int i = first; i < first + count; ++i) {
    int cluster = i % clusters, node = i / clusters;
    // About 40 bytes, the size of the documents cluster nodes write.
    int blen = std::snprintf(body, sizeof body, "{\"node\":\"m%05d\",\"epoch\":%d,\"up\":true}",
                             node, 1000000 + i);
    std::snprintf(path, sizeof path, "/witness/c%d:m%05d", cluster, node);
    body_bytes += static_cast<std::size_t>(blen);
    std::string request = std::string("PUT ") + path +
                          " HTTP/1.0\r\nContent-Length: " + std::to_string(blen) + "\r\n\r\n" +
                          body;
    expect_status(exchange(port, request), "HTTP/1.0 201", path);
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%d %.6f %zu\n", count, secs, body_bytes);
  return 0;
}

int get(int port, const std::string& path, int repeat, const std::string& expected) {
  std::vector<double> ms, to_close;
  std::size_t bytes = 0;
  for (int r = 0; r < repeat; ++r) {
    auto start = Clock::now();
    Clock::time_point last_byte = start;
    std::string reply = exchange(port, "GET " + path + " HTTP/1.0\r\n\r\n", &last_byte);
    ms.push_back(std::chrono::duration<double, std::milli>(last_byte - start).count());
    to_close.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    expect_status(reply, "HTTP/1.0 200", path);
    if (reply.find(expected) == std::string::npos) {
      std::fprintf(stderr, "%s: reply lacks %s\n", path.c_str(), expected.c_str());
      return 1;
    }
    bytes = reply.size();
  }
  std::sort(ms.begin(), ms.end());
  std::sort(to_close.begin(), to_close.end());
  std::printf("%.3f %.3f %zu %.3f\n", ms[ms.size() / 2], ms.front(), bytes,
              to_close[to_close.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "put") == 0)
    return put(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
               argc == 6 ? std::atoi(argv[5]) : 0);
  if (argc == 6 && std::strcmp(argv[1], "get") == 0)
    return get(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), argv[5]);
  std::fprintf(
      stderr,
      "usage: %s put <port> <count> <clusters> [first] | get <port> <path> <repeat> <expected>\n",
      argv[0]);
  return 2;
}
