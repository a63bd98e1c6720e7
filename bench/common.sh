# Helpers shared by the benchmark scripts (sourced, not run).

# A port nobody answers on (bounded number of tries).
free_port() {
  local p i
  for i in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  echo "no free port found" >&2; exit 1
}

wait_listening() {  # <port> <pid> [seconds, default 10]
  local i
  for i in $(seq 1 $((${3:-10} * 10))); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || { echo "server on port $1 exited" >&2; exit 1; }
    sleep 0.1
  done
  echo "server on port $1 did not start" >&2; exit 1
}

# nginx as the TLS peer: the given certificates, client certificates
# required, keep-alive, session cache and tickets off, GET / answered as
# tolvek answers it.  Writes <cert dir>/nginx.conf.
nginx_tls_conf() {  # <cert dir> <port> <process lines>
  cat >"$1/nginx.conf" <<EOF
daemon off;
$3
pid $1/nginx.pid;
error_log $1/nginx-error.log;
events { worker_connections 256; }
http {
  access_log $1/nginx-access.log;
  client_body_temp_path $1/tmp-body;
  proxy_temp_path $1/tmp-proxy;
  fastcgi_temp_path $1/tmp-fastcgi;
  uwsgi_temp_path $1/tmp-uwsgi;
  scgi_temp_path $1/tmp-scgi;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$2 ssl;
    ssl_certificate $1/cert.pem;
    ssl_certificate_key $1/cert.pem;
    ssl_client_certificate $1/cacert.pem;
    ssl_verify_client on;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers ECDHE+AESGCM:ECDHE+CHACHA20;
    ssl_session_cache off;
    ssl_session_tickets off;
    location / { return 200 '{"couchdb":"Welcome"}\n'; }
  }
}
EOF
}
