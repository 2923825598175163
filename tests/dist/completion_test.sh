#!/bin/bash
# The bash completion of combridge-ctl, driven as bash drives it (COMP_WORDS
# and COMP_CWORD, the words split where bash splits them) against a real
# server with two virtual devices, one of them taken by an open bridge: after
# `open` it must offer what the server's list gives, and nothing, quickly,
# when no server answers.
#
# usage: completion_test.sh COMBRIDGE COMBRIDGE_CTL COMBRIDGE_VDEV COMPLETION_FILE
set -u
server_binary=$1
ctl=$2
vdev=$3
completion=$4

work=$(mktemp -d)
pids=()
cleanup() {
	for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
	wait 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$completion" || exit 1
[[ $(complete -p combridge-ctl) == "complete -F _combridge_ctl combridge-ctl" ]] ||
	fail "not registered: $(complete -p combridge-ctl 2>&1)"

# Devices COM5 and COM7 in a directory of the test's own.
mkdir "$work/devices" "$work/runtime"
"$vdev" --dir "$work/devices" echo:5 echo:7 >"$work/vdev.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -e $work/devices/COM7 ]] && break; sleep 0.05; done
[[ -e $work/devices/COM7 ]] || { fail "no virtual devices: $(cat "$work/vdev.out")"; exit 1; }

# The server on a random port. A port someone else holds makes it end at
# once with the bind error; then another port is tried.
start_server() {
	local attempt
	for attempt in $(seq 20); do
		port=$((20000 + RANDOM % 20000))
		COMBRIDGE_DEVICES=$work/devices XDG_RUNTIME_DIR=$work/runtime "$server_binary" "$port" >"$work/server.out" 2>&1 &
		server=$!
		for _ in $(seq 100); do
			kill -0 "$server" 2>/dev/null || break
			if "$ctl" --port "$port" alive 2>/dev/null; then
				sleep 0.2
				kill -0 "$server" 2>/dev/null && { pids+=("$server"); return 0; }
				break
			fi
			sleep 0.05
		done
		kill "$server" 2>/dev/null
		wait "$server" 2>/dev/null
	done
	return 1
}
start_server || { fail "no server could be started"; exit 1; }
"$ctl" --port "$port" open 5 --wait 5 >/dev/null || fail "open 5 failed"
[[ $("$ctl" --port "$port" list) == COM7 ]] || fail "the server should list COM7 only"

# A port where no server answers.
dead_port=$((port == 65535 ? port - 1 : port + 1))
while "$ctl" --port "$dead_port" alive 2>/dev/null; do dead_port=$((dead_port + 2)); done

# A server that accepts and never answers.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(60)
' >"$work/silent.port" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/silent.port ]] && break; sleep 0.05; done
silent_port=$(cat "$work/silent.port")

printf '10.9.8.7 benchhost\n' >"$work/hosts"
export HOSTFILE=$work/hosts

# The candidates for the words (the last is the word being completed),
# sorted, on one line.
candidates() {
	COMP_WORDS=("$ctl" "$@")
	COMP_CWORD=$#
	COMP_LINE="${COMP_WORDS[*]}"
	COMP_POINT=${#COMP_LINE}
	COMPREPLY=()
	_combridge_ctl
	printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

# expected (space-separated, sorted) | words after the program name
check() {
	local expected=$1
	shift
	local started=$SECONDS got
	got=$(candidates "$@")
	[[ $got == "$expected" ]] || fail "[$*]: expected '$expected', got '$got'"
	((SECONDS - started <= 3)) || fail "[$*]: took $((SECONDS - started)) s"
}

check "alive close list open stop" ""
check "list" li
check "--every --help --host --json --port --wait" --
check "--help --host --json --port" list --
check "--help --host --port --wait" open 5 --
check "--every --help --host --port" alive --
check "--help --host --port" stop --
check "" --port ""
check "" open 5 --wait ""
check "benchhost" --host b
check "benchhost" --host = b
# After open: what the server lists now (COM5 has its bridge), wherever the
# server options stand and however bash split them.
check "7" --port "$port" open ""
check "7" --port = "$port" open ""
check "7" "--port=$port" open ""
check "7" open --port "$port" ""
check "7" --host 127.0.0.1 --port "$port" open ""
check "7" --port "$port" open 7
check "" --port "$port" open 5 ""
# Nothing to offer: close (the server names no open bridges), a port with
# no server, and a server that never answers (cut short after 2 s).
check "" --port "$port" close ""
check "" --port "$dead_port" open ""
check "" --port "$silent_port" open ""

if ((failures > 0)); then
	echo "completion_test: $failures failures" >&2
	exit 1
fi
echo "completion_test: passed"
