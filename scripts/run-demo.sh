#!/usr/bin/env bash
# Starts the built service on a working default for trying it out.
set -euo pipefail
build=${1:-build}
echo "plain HTTP on port 8080; try:  curl http://[::1]:8080/   (Ctrl-C stops it)"
exec "$build/tolvek" -n
