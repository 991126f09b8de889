#!/usr/bin/env bash
# Runs every benchmark program; each prints its own summary lines. One that
# fails does not stop the others; at the end each failed program is named
# with its exit status and error output, and the run exits non-zero.
set -euo pipefail
build=${1:-build}

# haproxy is the relay benchmark's anchor, installed for the benchmark only;
# without it bench_relay reports its column as missing.
have_haproxy() { command -v haproxy >/dev/null || [ -x /usr/sbin/haproxy ]; }
if ! have_haproxy && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q haproxy >/dev/null 2>&1 \
    || { apt-get update -q >/dev/null 2>&1 && apt-get install -y -q haproxy >/dev/null 2>&1; } || true
fi
have_haproxy || echo "bench: haproxy could not be installed; the relay's haproxy column will be missing"

kept=$(mktemp -d)
trap 'rm -rf "$kept"' EXIT

# bash reports a program ended by signal N as 128 + N.
describe_status() {
  if [ "$1" -gt 128 ]; then
    echo "ended by signal SIG$(kill -l "$(($1 - 128))")"
  else
    echo "exit status $1"
  fi
}

# Each program's error output is kept in a file (a pipe would wait for any
# child it left running) and shown after it.
failed=()
declare -A statuses
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  status=0
  "$b" 2>"$kept/$name" || status=$?
  if [ "$status" -eq 0 ]; then
    cat "$kept/$name" >&2
  else
    failed+=("$name")
    statuses[$name]=$status
    echo "bench: $name failed, $(describe_status "$status")" >&2
  fi
done

[ ${#failed[@]} -eq 0 ] && exit 0
for name in "${failed[@]}"; do
  echo "bench: $name failed, $(describe_status "${statuses[$name]}"); its error output:" >&2
  if [ -s "$kept/$name" ]; then
    sed 's/^/  /' "$kept/$name" >&2
  else
    echo "  (none)" >&2
  fi
done
exit 1
