#!/usr/bin/env bash
# with-postgres.sh COMMAND [ARGS...]: runs COMMAND beside a throwaway PostgreSQL cluster and removes it
# after. The cluster lives in a temporary folder, listens on a Unix socket there and on 127.0.0.1 at a
# free port, trusts local connections, and holds one empty database, "velmora". COMMAND gets
#   VELMORA_TEST_DATABASE  postgresql://postgres@localhost/velmora?host=<socket folder>
#   VELMORA_TEST_DATABASE_TCP  postgresql://postgres@127.0.0.1:<port>/velmora
# and the script exits with COMMAND's status. Without PostgreSQL's server programs it runs COMMAND
# without the variables (a test then skips), unless VELMORA_REQUIRE_POSTGRES=1, which fails instead.
# As root the server runs as the postgres user (initdb refuses root).
set -euo pipefail

(($#)) || { echo "usage: with-postgres.sh COMMAND [ARGS...]" >&2; exit 2; }

bin=
for d in /usr/lib/postgresql/*/bin; do
  [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && bin=$d
done
if [ -z "$bin" ]; then
  if [ "${VELMORA_REQUIRE_POSTGRES:-0}" = 1 ]; then
    echo "with-postgres.sh: PostgreSQL's server programs are not installed" >&2
    exit 1
  fi
  echo "with-postgres.sh: no PostgreSQL here; running without it" >&2
  exec "$@"
fi

as_server=()
if [ "$(id -u)" -eq 0 ]; then
  id postgres >/dev/null 2>&1 || { echo "with-postgres.sh: no postgres user to run the server as" >&2; exit 1; }
  as_server=(runuser -u postgres --)
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-pg.XXXXXX")
chmod 0700 "$dir"
[ ${#as_server[@]} -eq 0 ] || chown postgres: "$dir"
started=0
cleanup() {
  if ((started)); then
    "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf -- "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"${as_server[@]}" "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
  >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }

# A free port: the kernel picks one for a socket we close at once; a race with another program
# taking it in between makes the start fail, and we try again.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
for attempt in 1 2 3; do
  port=$(free_port)
  # Durability off: the cluster is thrown away, and fsync costs seconds on a busy machine.
  if "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c synchronous_commit=off \
        -c full_page_writes=off -c max_connections=200" >/dev/null; then
    started=1
    break
  fi
done
((started)) || { cat "$dir/server.log" >&2; exit 1; }

"${as_server[@]}" "$bin/psql" -h "$dir" -p "$port" -U postgres -d postgres -qAt \
  -c "CREATE DATABASE velmora" >/dev/null

export VELMORA_TEST_DATABASE="postgresql://postgres@localhost/velmora?host=$dir&port=$port"
export VELMORA_TEST_DATABASE_TCP="postgresql://postgres@127.0.0.1:$port/velmora"
status=0
"$@" || status=$?
exit "$status"
