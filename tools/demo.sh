#!/bin/bash
# The whole system in one go, without hardware: virtual devices, the server,
# two bridges, bytes through them, the status listing, and the end.
# Usage: tools/demo.sh [BUILD_DIR]
set -u
build=${1:-build}
bin=$(cd "$build" && pwd) || { echo "demo: no build folder $build" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/combridge-demo.XXXXXX") || exit 1
pids=()

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "demo: $*" >&2
  if [ -s "$work/console.log" ]; then
    echo "demo: the server's console so far:" >&2
    tr -d '\r' <"$work/console.log" | grep -v '^\*\*\*CHECK SUSPENDED' | tail -20 >&2
  fi
  exit 1
}
step() { printf '\n== %s\n' "$*"; }
show() { local tool=$1; shift; printf '$ %s %s\n' "${tool##*/}" "$*"; "$tool" "$@"; }

# A control port whose bridge ports for COM5 and COM6 are free as well, and
# the one after them for the web view.
port=$(python3 - <<'PY'
import random, socket
for _ in range(200):
    p = random.randint(20000, 40000)
    try:
        for q in (p, p + 5, p + 6, p + 7):
            with socket.socket() as s:
                s.bind(("0.0.0.0", q))
        print(p)
        break
    except OSError:
        pass
PY
)
[ -n "$port" ] || fail "no free control port found"
web="127.0.0.1:$((port + 7))"
ctl() { show "$bin/combridge-ctl" --port "$port" "$@"; }

step "Virtual devices: an echo on COM5, a line generator on COM6"
echo "\$ combridge-vdev echo:5 gen:6:500 &"
"$bin/combridge-vdev" echo:5 gen:6:500 >"$work/vdev.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^# running' "$work/vdev.out" && break; sleep 0.1; done
grep -q '^# running' "$work/vdev.out" || { cat "$work/vdev.out"; fail "combridge-vdev did not start"; }
cat "$work/vdev.out"
eval "$(grep '^export COMBRIDGE_DEVICES=' "$work/vdev.out")"

step "The server on control port $port, its web view on $web (its console goes to a log, shown at the end)"
echo "\$ COMBRIDGE_WEB=$web combridge $port &"
mkdir "$work/runtime"
# A runtime directory of its own, so that a combridge you already run does
# not count as this one's instance.
XDG_RUNTIME_DIR="$work/runtime" COMBRIDGE_WEB="$web" "$bin/combridge" "$port" >"$work/console.log" 2>&1 &
server=$!
pids+=($server)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

kill -0 "$server" 2>/dev/null || fail "the server did not start"
echo "web view: http://$web/ (open it in a browser while the demo runs)"

step "Which ports can be opened"
ctl list || fail "list failed"

step "Open both bridges and wait until they accept"
ctl open 5 --wait 5 || fail "open 5 failed"
ctl open 6 --wait 5 || fail "open 6 failed"

step "Bytes through COM5's bridge (port $((port + 5))) with a plain TCP client (bash /dev/tcp)"
exec 3<>"/dev/tcp/127.0.0.1/$((port + 5))" || fail "bridge port $((port + 5)) refused"
echo "sent:     hello combridge"
printf 'hello combridge\n' >&3
IFS= read -r -t 5 reply <&3 || fail "no echo came back"
echo "received: $reply"
exec 3<&-

step "Lines from COM6's generator (port $((port + 6)))"
exec 4<>"/dev/tcp/127.0.0.1/$((port + 6))" || fail "bridge port $((port + 6)) refused"
for _ in 1 2 3; do
  IFS= read -r -t 5 line <&4 || fail "no line from the generator"
  echo "received: ${line%$'\r'}"
done
exec 4<&-

step "The bridges as the web view tells them"
show "$bin/combridge-ctl" status --web "$web" || fail "status failed"

step "Status listing on the server's console"
ctl alive || fail "alive failed"

step "Stop the server"
ctl stop || fail "stop failed"
for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && fail "the server did not end"

step "The server's console (without its per-pass \"***CHECK SUSPENDED: false ***\" lines)"
tr -d '\r' <"$work/console.log" | grep -v '^\*\*\*CHECK SUSPENDED' | sed 's/^/  | /'

step "Done: the server has ended; the virtual devices end now and remove their links"
