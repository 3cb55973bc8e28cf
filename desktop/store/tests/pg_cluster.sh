#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the store's tests:
#   pg_cluster.sh start STATE   makes one in a new temporary folder, reachable
#                               only through the Unix socket in that folder,
#                               and writes the folder's path into STATE
#   pg_cluster.sh primary STATE the same, listening on 127.0.0.1 too, at a
#                               free port (written into the folder's "port")
#   pg_cluster.sh standby STATE PRIMARY_STATE
#                               a hot standby of that primary, made by
#                               pg_basebackup and kept by streaming
#                               replication, on 127.0.0.1 at a free port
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
# Makes the folder and writes it into STATE.
new_folder() {
  stop  # a cluster left by a run that was killed
  dir=$(mktemp -d /tmp/qern-pg-XXXXXX)
  chmod 755 "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  echo "$dir" >"$state"
}
# Starts the server of $dir with the options given, on the socket in $dir;
# with "tcp", on 127.0.0.1 as well, at the first free port tried.
run_server() {
  local tcp=$1 port
  shift
  # No TCP unless asked; durability is not what these tests are about.
  local options="-k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=100 $*"
  if [ "$tcp" != tcp ]; then
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$options -c listen_addresses=''" \
      start >/dev/null || { cat "$dir/server.log" >&2; stop; exit 1; }
    return
  fi
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    if as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "$options -c listen_addresses=127.0.0.1 -p $port" start >/dev/null 2>&1; then
      echo "$port" >"$dir/port"
      return
    fi
  done
  cat "$dir/server.log" >&2
  stop
  exit 1
}
case "$action" in
  start | primary)
    new_folder
    as_server "$bin/initdb" -D "$dir/data" -A trust -U qern -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; stop; exit 1; }
    if [ "$action" = primary ]; then run_server tcp; else run_server socket; fi
    ;;
  standby)
    primary=$(cat "$3")
    new_folder
    as_server "$bin/pg_basebackup" -h 127.0.0.1 -p "$(cat "$primary/port")" -U qern -D "$dir/data" -R -X stream \
      -c fast >"$dir/basebackup.log" 2>&1 || { cat "$dir/basebackup.log" >&2; stop; exit 1; }
    run_server tcp -c hot_standby=on -c hot_standby_feedback=on
    ;;
  stop) stop ;;
  *) echo "usage: pg_cluster.sh start|primary|stop STATE, or pg_cluster.sh standby STATE PRIMARY_STATE" >&2; exit 2 ;;
esac
