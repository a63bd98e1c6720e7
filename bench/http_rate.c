/* A sequential HTTP client, one connection per request, as cluster nodes talk
 * to the witness: connect, send one GET, read until the server closes, close;
 * repeated for a set time.  Measures the rate of whole exchanges.
 * usage: http_rate <port> <seconds> [path] [host, default ::1]
 * prints: <requests> <seconds> <requests per second>
 * Exits 1 when a reply is not an HTTP 200 (the server under test misbehaves). */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kReplyBytes = 65536 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void die(const char* what) {
  perror(what);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <port> <seconds> [path] [host]\n", argv[0]);
    return 2;
  }
  const int port = atoi(argv[1]);
  const double seconds = atof(argv[2]);
  const char* path = argc > 3 ? argv[3] : "/";
  const char* host = argc > 4 ? argv[4] : "::1";
  struct sockaddr_in6 addr;
  memset(&addr, 0, sizeof addr);
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons((unsigned short)port);
  if (inet_pton(AF_INET6, host, &addr.sin6_addr) != 1) die("http_rate: host");
  char request[4096];
  const int request_len = snprintf(request, sizeof request, "GET %s HTTP/1.0\r\n\r\n", path);
  static char reply[kReplyBytes];

  long count = 0;
  const double t0 = now();
  double t = t0;
  while (t - t0 < seconds) {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) die("http_rate: socket");
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) die("http_rate: connect");
    if (write(fd, request, (size_t)request_len) != request_len) die("http_rate: write");
    size_t got = 0;
    for (;;) {
      ssize_t n = read(fd, reply + got, sizeof reply - got);
      if (n < 0) die("http_rate: read");
      if (n == 0) break;
      got += (size_t)n;
      if (got == sizeof reply) got = 16; /* keep the status line, drop the rest */
    }
    close(fd);
    if (got < 12 || memcmp(reply, "HTTP/1.", 7) != 0 || memcmp(reply + 9, "200", 3) != 0) {
      fprintf(stderr, "http_rate: not a 200 reply: %.*s\n", (int)(got < 200 ? got : 200), reply);
      return 1;
    }
    ++count;
    t = now();
  }
  printf("%ld %.3f %.1f\n", count, t - t0, (double)count / (t - t0));
  return 0;
}
