#!/usr/bin/env bash
# Makes a private CA, the server's certificate file and client certificates
# for tolvek's TLS (client certificates are mandatory there).
set -euo pipefail

usage() {
  cat <<'EOF'
usage: make-certs.sh [--rsa] [--force] <dir>
       make-certs.sh [--rsa] <dir> client <name>

In <dir> (created when missing):
  ca.key, cacert.pem       a private CA; cacert.pem is the server's CA bundle
  cert.pem                 the server's certificate AND private key in one PEM
                           (names: localhost, ::1, 127.0.0.1)
  client.pem, client.key   a client certificate issued by that CA
  other-ca/                an unrelated CA with its own client.pem/client.key,
                           for trying a client the server must refuse
The second form adds the client certificate <name>.pem/<name>.key, issued by
the CA in <dir>.

Keys are ECDSA P-256, or RSA-2048 with --rsa.  Files that exist are kept, so
an existing CA is never replaced unless --force is given (which remakes all).
Example, then start tolvek in <dir>:
  curl --cert client.pem --key client.key --cacert cacert.pem https://[::1]:8443/
EOF
}

readonly CA_DAYS=3650
readonly LEAF_DAYS=825
keytype=ec
force=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --rsa) keytype=rsa ;;
    --force) force=1 ;;
    -*) echo "make-certs.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) args+=("$1") ;;
  esac
  shift
done

new_key() {  # <file>
  if [ "$keytype" = rsa ]; then
    openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1"
  else
    openssl genpkey -quiet -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"
  fi
}

serial() { echo "0x$(openssl rand -hex 15)"; }

make_ca() {  # <dir> <common name>
  local dir=$1 cn=$2
  if [ "$force" -eq 0 ] && [ -s "$dir/ca.key" ] && [ -s "$dir/cacert.pem" ]; then return; fi
  mkdir -p "$dir"
  new_key "$dir/ca.key"
  openssl req -new -x509 -key "$dir/ca.key" -out "$dir/cacert.pem" -days "$CA_DAYS" \
    -set_serial "$(serial)" -subj "/O=tolvek test/CN=$cn" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash"
}

# Issues a leaf certificate from the CA in <dir>; <ext> are the extensions.
issue() {  # <dir> <key out> <cert out> <common name> <ext>
  local dir=$1 key=$2 crt=$3 cn=$4 ext=$5 csr extfile
  csr=$(mktemp) extfile=$(mktemp)
  new_key "$key"
  openssl req -new -key "$key" -subj "/O=tolvek test/CN=$cn" -out "$csr"
  printf '%s\n' "$ext" >"$extfile"
  openssl x509 -req -in "$csr" -CA "$dir/cacert.pem" -CAkey "$dir/ca.key" \
    -set_serial "$(serial)" -days "$LEAF_DAYS" -sha256 -extfile "$extfile" -out "$crt" 2>/dev/null
  rm -f "$csr" "$extfile"
}

leaf_usage() {
  if [ "$keytype" = rsa ]; then echo "critical,digitalSignature,keyEncipherment"
  else echo "critical,digitalSignature"; fi
}

make_client() {  # <dir> <name>
  local dir=$1 name=$2
  if [ "$force" -eq 0 ] && [ -s "$dir/$name.pem" ] && [ -s "$dir/$name.key" ]; then return; fi
  issue "$dir" "$dir/$name.key" "$dir/$name.pem" "$name" "basicConstraints=critical,CA:FALSE
keyUsage=$(leaf_usage)
extendedKeyUsage=clientAuth
authorityKeyIdentifier=keyid"
}

make_server() {  # <dir>
  local dir=$1 key crt
  if [ "$force" -eq 0 ] && [ -s "$dir/cert.pem" ]; then return; fi
  key=$(mktemp) crt=$(mktemp)
  issue "$dir" "$key" "$crt" localhost "basicConstraints=critical,CA:FALSE
keyUsage=$(leaf_usage)
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:::1,IP:127.0.0.1
authorityKeyIdentifier=keyid"
  cat "$crt" "$key" >"$dir/cert.pem"
  rm -f "$key" "$crt"
}

umask 077  # private keys stay private
case ${#args[@]} in
  1)
    dir=${args[0]}
    make_ca "$dir" "tolvek test CA"
    make_server "$dir"
    make_client "$dir" client
    make_ca "$dir/other-ca" "unrelated test CA"
    make_client "$dir/other-ca" client
    ;;
  3)
    dir=${args[0]}
    [ "${args[1]}" = client ] || { usage >&2; exit 2; }
    case ${args[2]} in  # names that would clobber the server's files
      cert|cacert|ca|*/*) echo "make-certs.sh: client name '${args[2]}' is not allowed" >&2; exit 2 ;;
    esac
    [ -s "$dir/ca.key" ] || { echo "make-certs.sh: no CA in $dir; make one first" >&2; exit 1; }
    make_client "$dir" "${args[2]}"
    ;;
  *) usage >&2; exit 2 ;;
esac
# Certificates are public; the server reads cert.pem, which holds its key.
chmod 644 "$dir"/cacert.pem
