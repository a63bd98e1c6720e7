/* The ceiling for one-request-per-connection traffic: accept, one read, one
 * write of a fixed reply the size of tolvek's welcome reply, shutdown, close.
 * No parsing, no log, nothing else: what the kernel's connection set-up and
 * tear-down allow on this machine.
 *
 * With a log file it makes the same system calls per request as tolvek's
 * protocol asks for at the least: one write of a log line to that file (each
 * line goes out at once), one write of the reply head and one of the body
 * (replies are not buffered).  That is the floor for a server that follows
 * the protocol, between the ceiling and tolvek.
 *
 * usage: trivial_server <port> [log file]   (listens on "::", IPv4 peers too) */
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define HEAD "HTTP/1.0 200 OK\r\nServer: trivial\r\nDate: Thu, 01 Jan 2026 00:00:00 GMT\r\n\r\n"
#define BODY "{\"couchdb\":\"Welcome\",\"version\":\"1.0.0\"}\n"
static const char kReply[] = HEAD BODY;
static const char kHead[] = HEAD;
static const char kBody[] = BODY;
static const char kLogLine[] =
    "[Thu Jan  1 00:00:00 2026]  ::1 : 40000 - \"GET / HTTP/1.0\" 200 -\n";

enum { kBacklog = 5, kReadBytes = 65536 };

static void put(int fd, const char* data, size_t n) {
  ssize_t w = write(fd, data, n);
  (void)w; /* a peer that left early costs only its connection */
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s <port> [log file]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int log = -1;
  if (argc == 3 && (log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) < 0) {
    perror("trivial_server: log file");
    return 1;
  }
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  int one = 1;
  struct sockaddr_in6 addr;
  memset(&addr, 0, sizeof addr);
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons((unsigned short)atoi(argv[1]));
  addr.sin6_addr = in6addr_any;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, kBacklog) != 0) {
    perror("trivial_server: listen");
    return 1;
  }
  static char buf[kReadBytes];
  for (;;) {
    int c = accept(fd, NULL, NULL);
    if (c < 0) continue;
    if (read(c, buf, sizeof buf) > 0) {
      if (log < 0) {
        put(c, kReply, sizeof kReply - 1);
      } else {
        put(log, kLogLine, sizeof kLogLine - 1);
        put(c, kHead, sizeof kHead - 1);
        put(c, kBody, sizeof kBody - 1);
      }
    }
    shutdown(c, SHUT_WR);
    close(c);
  }
}
