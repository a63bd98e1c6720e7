#!/usr/bin/env bash
# Makes a private CA, the server's certificate file and client certificates
# for tolvek's TLS (client certificates are mandatory there).
set -euo pipefail
readonly CA_DAYS=3650
readonly LEAF_DAYS=825

prog=${0##*/}

usage() {
  cat <<EOF
usage: $prog [--rsa] [--force] [--days N] [--dns NAME]... [--ip ADDR]... <dir>
       $prog [--rsa] [--days N] <dir> client <name>

In <dir> (created when missing):
  ca.key, cacert.pem       a private CA; cacert.pem is the server's CA bundle
  cert.pem                 the server's certificate AND private key in one PEM,
                           for the names given by --dns and --ip, or without
                           them for localhost, ::1 and 127.0.0.1
  client.pem, client.key   a client certificate issued by that CA
  other-ca/                an unrelated CA with its own client.pem/client.key,
                           for trying a client the server must refuse
The second form adds the client certificate <name>.pem/<name>.key, issued by
the CA in <dir>.

  --dns NAME, --ip ADDR    a host name or an IP address of the witness host
                           (repeatable), as the cluster nodes reach it
  --days N                 days that the certificates issued now are valid
                           (default $LEAF_DAYS); a new CA gets $CA_DAYS, or N when larger
  --rsa                    RSA-2048 keys instead of ECDSA P-256
  --force                  make everything new, the CA included

Files that exist are kept, so an existing CA is never replaced unless --force
is given.  With --dns or --ip, an existing cert.pem is an error instead: move
it away to issue one for those names from the same CA.
Example, then start tolvek in <dir>:
  curl --cert client.pem --key client.key --cacert cacert.pem https://[::1]:8443/
EOF
}

keytype=ec
force=0
days=$LEAF_DAYS
names=()  # subjectAltName entries of the server certificate
args=()
fail() {  # <status> <message>
  echo "$prog: $2" >&2
  exit "$1"
}
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --rsa) keytype=rsa ;;
    --force) force=1 ;;
    --days|--dns|--ip)
      [ $# -ge 2 ] || { echo "$prog: $1 needs a value" >&2; usage >&2; exit 2; }
      case "$1" in
        --days)
          [[ $2 =~ ^[1-9][0-9]{0,5}$ ]] || fail 2 "--days takes a whole number of days, not '$2'"
          days=$2 ;;
        --dns)
          [[ $2 =~ ^(\*\.)?[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]] || fail 2 "'$2' is no host name"
          names+=("DNS:$2") ;;
        --ip)
          [[ $2 =~ ^[0-9]+(\.[0-9]+){3}$ || $2 =~ ^[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*$ ]] ||
            fail 2 "'$2' is no IP address"
          names+=("IP:$2") ;;
      esac
      shift ;;
    -*) echo "$prog: unknown option $1" >&2; usage >&2; exit 2 ;;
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
  openssl req -new -x509 -key "$dir/ca.key" -out "$dir/cacert.pem" \
    -days "$((days > CA_DAYS ? days : CA_DAYS))" \
    -set_serial "$(serial)" -subj "/O=tolvek test/CN=$cn" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash"
}

# Issues a leaf certificate from the CA in <dir>; <ext> are the extensions.
issue() {  # <dir> <key out> <cert out> <common name> <ext>
  local dir=$1 key=$2 crt=$3 cn=$4 ext=$5 csr=$work/csr extfile=$work/ext log=$work/log
  new_key "$key"
  openssl req -new -key "$key" -subj "/O=tolvek test/CN=$cn" -out "$csr"
  printf '%s\n' "$ext" >"$extfile"
  # Its chatter ("Certificate request self-signature ok") only shows on failure.
  if ! openssl x509 -req -in "$csr" -CA "$dir/cacert.pem" -CAkey "$dir/ca.key" -set_serial "$(serial)" \
      -days "$days" -sha256 -extfile "$extfile" -out "$crt" 2>"$log"; then
    cat "$log" >&2
    fail 1 "could not issue the certificate for $cn"
  fi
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
  local dir=$1 key crt san cn
  if [ "$force" -eq 0 ] && [ -s "$dir/cert.pem" ]; then return; fi
  if [ ${#names[@]} -eq 0 ]; then
    san="DNS:localhost,IP:::1,IP:127.0.0.1" cn=localhost
  else
    san=$(IFS=,; echo "${names[*]}") cn=${names[0]#*:}
  fi
  key=$work/server.key crt=$work/server.crt
  issue "$dir" "$key" "$crt" "${cn:0:64}" "basicConstraints=critical,CA:FALSE
keyUsage=$(leaf_usage)
extendedKeyUsage=serverAuth
subjectAltName=$san
authorityKeyIdentifier=keyid"
  cat "$crt" "$key" >"$dir/cert.pem"
}

umask 077  # private keys stay private
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case ${#args[@]} in
  1)
    dir=${args[0]}
    # Asked for names, so keeping an old cert.pem would silently ignore them.
    if [ ${#names[@]} -gt 0 ] && [ "$force" -eq 0 ] && [ -e "$dir/cert.pem" ]; then
      fail 1 "$dir/cert.pem exists; move it away to issue one for ${names[*]}"
    fi
    make_ca "$dir" "tolvek test CA"
    make_server "$dir"
    make_client "$dir" client
    make_ca "$dir/other-ca" "unrelated test CA"
    make_client "$dir/other-ca" client
    ;;
  3)
    dir=${args[0]}
    [ "${args[1]}" = client ] || { usage >&2; exit 2; }
    [ ${#names[@]} -eq 0 ] || fail 2 "--dns and --ip name the server; client certificates take none"
    case ${args[2]} in  # names that would clobber the server's files
      cert|cacert|ca|*/*) fail 2 "client name '${args[2]}' is not allowed" ;;
    esac
    [ -s "$dir/ca.key" ] || fail 1 "no CA in $dir; make one first"
    make_client "$dir" "${args[2]}"
    ;;
  *) usage >&2; exit 2 ;;
esac
# Certificates are public; the server reads cert.pem, which holds its key.
chmod 644 "$dir"/cacert.pem
