#!/usr/bin/env bash
# Installs the build and test dependencies that are missing (Debian 12).
# Extra package names may be given as arguments (the benchmarks ask for theirs).
# python3 and nodejs run the client examples of docs/protocol.md in the tests.
set -euo pipefail
# dpkg-dev (dpkg-shlibdeps) and lintian build and check the Debian package;
# nftables checks the firewall example in docs/operations.md; wget is one of
# the real TLS clients the tests try.
pkgs=(cmake make g++ libssl-dev openssl libgtest-dev curl python3 nodejs wget dpkg-dev lintian
  nftables "$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
