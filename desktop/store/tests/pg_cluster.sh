#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the store's tests:
#   pg_cluster.sh start STATE   makes one in a new temporary folder, reachable
#                               only through the Unix socket in that folder,
#                               and writes the folder's path into STATE
#   pg_cluster.sh stop STATE    stops it and removes the folder
# The server refuses to run as root: as root (as in CI) it runs as the
# postgres user that Debian's package makes, which owns the folder.
set -euo pipefail
# The server's user may not enter the caller's folder (root's home in CI).
cd /
action=$1
state=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ]; then
  echo "pg_cluster.sh: PostgreSQL is not installed (Debian's postgresql package)" >&2
  exit 1
fi
as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
stop() {
  local dir
  dir=$(cat "$state" 2>/dev/null || true)
  if [ -n "$dir" ] && [ -d "$dir/data" ]; then
    as_server "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ -n "$dir" ]; then rm -rf "$dir"; fi
  rm -f "$state"
}
case "$action" in
  start)
    stop  # a cluster left by a run that was killed
    dir=$(mktemp -d /tmp/qern-pg-XXXXXX)
    chmod 755 "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
    as_server "$bin/initdb" -D "$dir/data" -A trust -U qern -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; rm -rf "$dir"; exit 1; }
    echo "$dir" >"$state"
    # No TCP at all; durability is not what these tests are about.
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=100" \
      start >/dev/null || { cat "$dir/server.log" >&2; stop; exit 1; }
    ;;
  stop) stop ;;
  *) echo "usage: pg_cluster.sh start|stop STATE" >&2; exit 2 ;;
esac
