#!/usr/bin/env bash
# A throwaway PostgreSQL server with PostGIS, for trying the converter and for
# the tests: a fresh cluster in a temporary folder, listening on 127.0.0.1 only.
#
#   tools/postgis-server.sh start          prints FOLDER=, URI= (role keelson,
#                                          password auth) and ADMIN= (superuser,
#                                          over the cluster's own socket)
#   tools/postgis-server.sh stop FOLDER    stops the server and removes the folder
#
# Run as root, the cluster belongs to the `postgres` system user (or `nobody`):
# PostgreSQL refuses to run as root.
set -euo pipefail

bin_dir() {
  # The newest installed server that has the PostGIS extension beside it.
  local dir version
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    version=$(basename "$(dirname "$dir")")
    if [ -x "$dir/initdb" ] && [ -f "/usr/share/postgresql/$version/extension/postgis.control" ]; then
      echo "$dir"
      return 0
    fi
  done
  echo "no PostgreSQL server with PostGIS installed (tools/install-deps.sh installs them)" >&2
  return 1
}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$owner" -- "$@"; else "$@"; fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() {
  local bin folder port password tries
  bin=$(bin_dir)
  owner=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    owner=postgres
    getent passwd postgres >/dev/null || owner=nobody
  fi
  folder=$(mktemp -d "${TMPDIR:-/tmp}/keelson-pg.XXXXXX")
  chmod 755 "$folder"
  mkdir "$folder/data" "$folder/socket"
  password=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
  printf '%s\n' "$password" >"$folder/password"
  [ "$(id -u)" -eq 0 ] && chown -R "$owner" "$folder"

  as_owner "$bin/initdb" -D "$folder/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$folder/initdb.log" 2>&1 || {
    cat "$folder/initdb.log" >&2
    return 1
  }
  # A port picked free can be taken before the server binds it (other
  # clusters start beside this one): try a few.
  for tries in 1 2 3 4 5; do
    port=$(free_port)
    if as_owner "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 start \
         -o "-c listen_addresses=127.0.0.1 -p $port -k $folder/socket -c fsync=off -c max_connections=60" \
         >/dev/null 2>&1; then
      break
    fi
    port=""
  done
  if [ -z "$port" ]; then
    tail -5 "$folder/server.log" >&2 || true
    return 1
  fi
  local admin="host=$folder/socket port=$port user=postgres"
  "$bin/psql" -X -q -v ON_ERROR_STOP=1 "$admin dbname=postgres" >/dev/null <<SQL
CREATE ROLE keelson LOGIN PASSWORD '$password';
CREATE DATABASE keelson OWNER keelson;
SQL
  "$bin/psql" -X -q -v ON_ERROR_STOP=1 "$admin dbname=keelson" -c "CREATE EXTENSION postgis" >/dev/null
  echo "FOLDER=$folder"
  echo "URI=postgresql://keelson:$password@127.0.0.1:$port/keelson"
  echo "ADMIN=$admin dbname=keelson"
}

stop() {
  local folder=${1:?usage: $0 stop FOLDER}
  [ -f "$folder/password" ] || { echo "not a server folder of this script: $folder" >&2; return 1; }
  local bin owner
  bin=$(bin_dir)
  owner=$(stat -c %U "$folder/data")
  as_owner "$bin/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$folder"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) echo "usage: $0 start | stop FOLDER" >&2; exit 2 ;;
esac
