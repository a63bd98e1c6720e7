#!/usr/bin/env bash
# Starts the built service on a working default for trying it out: HTTPS on
# port 8443 with a throw-away CA made once in demo/ (ignored by git).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/demo"
"$top/scripts/make-certs.sh" "$demo" >/dev/null
cd "$demo"
cat <<MSG
tolvek serves HTTPS on port 8443 from $demo (Ctrl-C stops it with the final dump).
Try, from $demo:
  curl --cert client.pem --key client.key --cacert cacert.pem https://[::1]:8443/
  curl --cert client.pem --key client.key --cacert cacert.pem -X PUT --data-binary '{"node":"m1"}' https://[::1]:8443/witness/c1:m1
  curl --cert client.pem --key client.key --cacert cacert.pem 'https://[::1]:8443/witness/audit?key=%5B%22c1%22%5D&include'
MSG
exec "$build/tolvek" -cfg "$demo/tolvek.cfg"
