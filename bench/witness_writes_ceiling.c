/* The ceiling for one-request-per-connection traffic: accept, one read, one
 * write of a fixed 201 reply, shutdown, close.  No parsing, no store, no log.
 * usage: witness_writes_ceiling <port> */
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char kReply[] =
    "HTTP/1.0 201 Created\r\nServer: ceiling\r\nDate: Thu, 01 Jan 2026 00:00:00 GMT\r\n\r\n"
    "{\"ok\":true,\"db_name\":\"c1\",\"rev\":\"1\"}\n";

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <port>\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in6 addr;
  memset(&addr, 0, sizeof addr);
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons((unsigned short)atoi(argv[1]));
  addr.sin6_addr = in6addr_any;
  if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 5) != 0) {
    perror("listen");
    return 1;
  }
  char buf[16384];
  for (;;) {
    int c = accept(fd, NULL, NULL);
    if (c < 0) continue;
    if (read(c, buf, sizeof buf) > 0) {
      ssize_t w = write(c, kReply, sizeof kReply - 1);
      (void)w;
    }
    shutdown(c, SHUT_WR);
    close(c);
  }
}
