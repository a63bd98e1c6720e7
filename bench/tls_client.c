/* A counted number of TLS connections with a client certificate, one after
 * another, each fetching GET / and reading the reply to its end: the load for
 * counting a server's instructions per handshake, where s_time's fixed time
 * would leave the count to chance.  "new" makes every handshake a full one;
 * "reuse" resumes the session of the connection before, as a client that
 * keeps its latest session (TLS 1.3: its newest ticket) does.  With
 * <seconds> it stops early when that time is up, for a rate.
 * usage: tls_client <port> <cert dir> <count> <new|reuse> <tls1_2|tls1_3> [seconds]
 * prints: <connections> <resumed> <reply bytes> <seconds taken>; exits 1 on
 * any failure. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static void die(const char* what) {
  fprintf(stderr, "tls_client: %s\n", what);
  ERR_print_errors_fp(stderr);
  exit(1);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int dial(int port) {
  struct sockaddr_in a;
  int fd = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  if (fd < 0) die("socket");
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) die("connect");
  return fd;
}

int main(int argc, char** argv) {
  static const char request[] = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  char path[4096], buf[16384];
  long count, i, resumed = 0, bytes = 0;
  int port, reuse;
  double start, limit;
  SSL_CTX* ctx;
  SSL_SESSION* session = NULL;

  if (argc != 6 && argc != 7) {
    fprintf(stderr,
            "usage: tls_client <port> <cert dir> <count> <new|reuse> <tls1_2|tls1_3> [seconds]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  port = atoi(argv[1]);
  count = atol(argv[3]);
  reuse = strcmp(argv[4], "reuse") == 0;
  limit = argc == 7 ? atof(argv[6]) : 0;
  ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == NULL) die("context");
  if (strcmp(argv[5], "tls1_2") == 0) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  } else {
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  }
  snprintf(path, sizeof path, "%s/client.pem", argv[2]);
  if (SSL_CTX_use_certificate_file(ctx, path, SSL_FILETYPE_PEM) != 1) die(path);
  snprintf(path, sizeof path, "%s/client.key", argv[2]);
  if (SSL_CTX_use_PrivateKey_file(ctx, path, SSL_FILETYPE_PEM) != 1) die(path);
  snprintf(path, sizeof path, "%s/cacert.pem", argv[2]);
  if (SSL_CTX_load_verify_locations(ctx, path, NULL) != 1) die(path);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  /* A server that closes without a closure alert ends the reply; the session
   * stays resumable. */
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);

  start = now();
  for (i = 0; i < count && (limit <= 0 || now() - start < limit); i++) {
    int fd = dial(port);
    size_t got;
    SSL* ssl = SSL_new(ctx);
    if (ssl == NULL || SSL_set_fd(ssl, fd) != 1) die("connection");
    if (session != NULL) SSL_set_session(ssl, session);
    if (SSL_connect(ssl) != 1) die("handshake");
    if (SSL_session_reused(ssl)) resumed++;
    if (SSL_write_ex(ssl, request, sizeof request - 1, &got) != 1) die("write");
    while (SSL_read_ex(ssl, buf, sizeof buf, &got) == 1) bytes += (long)got;
    if (SSL_get_error(ssl, 0) != SSL_ERROR_ZERO_RETURN) die("read");
    /* The session is complete only now: TLS 1.3 tickets follow the handshake.
     * Reusing the first one forever would resume only as long as the server
     * keeps it, while each resumption adds a new one to its cache. */
    if (reuse) {
      SSL_SESSION_free(session);
      session = SSL_get1_session(ssl);
    }
    /* Marked as shut down, as after a closure alert: freeing it otherwise
     * would make the session unresumable. */
    SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(ssl);
    close(fd);
  }
  printf("%ld %ld %ld %.6f\n", i, resumed, bytes, now() - start);
  SSL_SESSION_free(session);
  SSL_CTX_free(ctx);
  return 0;
}
