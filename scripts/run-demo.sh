#!/usr/bin/env bash
# Starts the built service on a working default for trying it out: HTTPS on
# port 8443 with a throw-away CA made once in demo/ (ignored by git).
# TOLVEK_DEMO_PORT and TOLVEK_DEMO_DIR choose another port and folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
port=${TOLVEK_DEMO_PORT:-8443}
demo=${TOLVEK_DEMO_DIR:-$top/demo}
"$top/scripts/make-certs.sh" "$demo" >/dev/null
demo=$(cd "$demo" && pwd)
cd "$demo"
# The lines below must work when pasted as they stand; a test runs them.
tls="--cert client.pem --key client.key --cacert cacert.pem"
url="https://[::1]:$port"
cat <<MSG
tolvek serves HTTPS on port $port from $demo (Ctrl-C stops it with the final dump).
Try, in another terminal:
  cd '$demo'
  curl $tls $url/
  curl $tls -X PUT --data-binary '{"node":"m1"}' $url/witness/c1:m1
  curl $tls '$url/witness/audit?key=%5B%22c1%22%5D&include_docs=true'
MSG
exec "$build/tolvek" -cfg "$demo/tolvek.cfg" -p "$port"
