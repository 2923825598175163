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

# Ports of the test's own, from a helper that holds them for the test's
# time: one that accepts and never answers, one bound without listening
# (refused), and the base of eight ports that were free a moment ago for
# the server (control port and bridge ports 5 and 7), away from the
# ephemeral range as the other tests choose theirs. Nothing is sent to a
# port before it is known to be this test's.
python3 -c '
import random, socket, time
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen()
dead = socket.socket()
dead.bind(("127.0.0.1", 0))
def free(port):
    for family, host in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
        s = socket.socket(family)
        try:
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            s.bind((host, port))
        except OSError as error:
            if family == socket.AF_INET6 and error.errno == 97:
                continue
            return False
        finally:
            s.close()
    return True
base = next(p for p in iter(lambda: random.randrange(20000, 32000), None) if all(free(p + i) for i in range(8)))
print(silent.getsockname()[1], dead.getsockname()[1], base, flush=True)
time.sleep(120)
' >"$work/ports" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/ports ]] && break; sleep 0.05; done
read -r silent_port dead_port port <"$work/ports"

# The server; it is ours once its port accepts (a connection that sends
# nothing) while it still runs: had another program taken the port, it
# would have ended with the bind error.
COMBRIDGE_DEVICES=$work/devices XDG_RUNTIME_DIR=$work/runtime "$server_binary" "$port" >"$work/server.out" 2>&1 &
server=$!
pids+=("$server")
up=0
for _ in $(seq 200); do
	kill -0 "$server" 2>/dev/null || break
	if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
		sleep 0.2
		kill -0 "$server" 2>/dev/null && up=1
		break
	fi
	sleep 0.05
done
((up)) || { fail "the server did not start on port $port: $(cat "$work/server.out")"; exit 1; }
"$ctl" --port "$port" open 5 --wait 5 >/dev/null || fail "open 5 failed"
[[ $("$ctl" --port "$port" list) == COM7 ]] || fail "the server should list COM7 only"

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

# expected (space-separated, sorted) | words after the program name. No
# completion may take long: the server's list is cut off after 2 s, where
# combridge-ctl alone would wait 10 s for an answer.
check() {
	local expected=$1
	shift
	local started got took
	started=$(date +%s%N)
	got=$(candidates "$@")
	took=$((($(date +%s%N) - started) / 1000000))
	[[ $got == "$expected" ]] || fail "[$*]: expected '$expected', got '$got'"
	((took <= 5000)) || fail "[$*]: took $took ms"
}

check "alive close list monitor open status stop" ""
check "list" li
check "monitor" mo
check "--every --help --host --json --port --token-file --wait --web" --
check "--help --json --token-file --web" status --
check "--help --token-file --web" monitor 5 --
check "" status --web ""
check "$work/ports" --token-file "$work/po"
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
check "" --host 127.0.0.1 --port "$dead_port" open ""
check "" --host 127.0.0.1 --port "$silent_port" open ""

if ((failures > 0)); then
	echo "completion_test: $failures failures" >&2
	exit 1
fi
echo "completion_test: passed"
