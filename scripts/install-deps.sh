#!/usr/bin/env bash
# Installs the build dependencies that are missing (Debian 12).  Extra package
# names may be given as arguments: the tests ask for libgtest-dev and the
# tools they run (see test-deps in the Makefile), the benchmarks, the fuzzers
# and the format check for theirs.
set -euo pipefail
pkgs=(cmake make g++ libssl-dev libjemalloc-dev openssl curl "$@")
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
