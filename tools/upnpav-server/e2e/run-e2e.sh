#!/usr/bin/env bash
# Runs one end-to-end check against upnpav-server over a network of its own:
# two fresh network namespaces joined by a veth pair (server 198.18.0.1,
# clients 198.18.0.2), so the UPnP programs under test multicast on that link
# alone and never on the machine's interfaces.
#
#   run-e2e.sh SERVER_BINARY CHECK [ARG]...
#
# E2E_PREPARE (optional): a shell command run before the server starts, to
# add files to E2E_MEDIA; E2E_SERVER_ARGS: more arguments for the server.
# CHECK runs in the clients' namespace with these set:
#   E2E_SERVER_IP E2E_CLIENT_IP E2E_PORT E2E_BASE (http://IP:PORT)
#   E2E_DESC (the description URL)  E2E_UDN  E2E_MEDIA (the served folder, a
#   writable copy of examples/media)  E2E_SOURCE_MEDIA (examples/media)
#   E2E_SERVER_PID  E2E_SERVER_LOG  E2E_STATE  E2E_TMP (scratch, removed after)
#   E2E_SERVER_NS E2E_CLIENT_NS (names, for "ip netns exec")
# The server is up and its first scan is done when CHECK starts.  CHECK may
# stop the server itself (to see its byebye); whatever happens, the server is
# stopped and the namespaces and files removed at the end.
# Exit 77 (skipped) without root or network namespaces.
set -uo pipefail
server=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)

. "$here/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "needs ip(8) (iproute2)"

id=$$-$RANDOM
export E2E_SERVER_NS=upnpav-e2e-$id-s E2E_CLIENT_NS=upnpav-e2e-$id-c
export E2E_TMP
E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/upnpav-e2e.XXXXXX")
chmod 755 "$E2E_TMP"
server_pid=
# The server's exit status: a crash or a sanitizer's report while stopping
# fails the check too.
stop_server() {
    [ -n "$server_pid" ] || return 0
    kill -TERM "$server_pid" 2>/dev/null
    local waited=0
    while kill -0 "$server_pid" 2>/dev/null && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
    kill -KILL "$server_pid" 2>/dev/null
    wait "$server_pid"
    local rc=$?
    server_pid=
    return "$rc"
}
cleanup() {
    stop_server
    # Anything a check left running in the namespaces goes with them.
    for ns in "$E2E_CLIENT_NS" "$E2E_SERVER_NS"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
        ip netns delete "$ns" 2>/dev/null
    done
    rm -rf "$E2E_TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A run killed outright (a CTest timeout) cannot clean up: its namespaces go
# now, once the driver that made them is gone.
for ns in $(ip netns list 2>/dev/null | awk '$1 ~ /^upnpav-e2e-[0-9]+-[0-9]+-[sc]$/ {print $1}'); do
    owner=${ns#upnpav-e2e-}
    kill -0 "${owner%%-*}" 2>/dev/null && continue
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    ip netns delete "$ns" 2>/dev/null
done

S() { ip netns exec "$E2E_SERVER_NS" "$@"; }
C() { ip netns exec "$E2E_CLIENT_NS" "$@"; }
ip netns add "$E2E_SERVER_NS" 2>/dev/null || skip "cannot make network namespaces here"
ip netns add "$E2E_CLIENT_NS" || exit 1
for ns in S C; do
    # No duplicate-address detection, so the link's addresses are usable at once.
    $ns sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 >/dev/null
    $ns ip link set lo up
done
S ip link add e2e0 type veth peer name e2e1 netns "$E2E_CLIENT_NS" || exit 1
S ip addr add 198.18.0.1/24 dev e2e0
C ip addr add 198.18.0.2/24 dev e2e1
S ip link set e2e0 up
C ip link set e2e1 up
S ip route add 224.0.0.0/4 dev e2e0
C ip route add 224.0.0.0/4 dev e2e1

export E2E_SERVER_IP=198.18.0.1 E2E_CLIENT_IP=198.18.0.2 E2E_PORT=${E2E_PORT:-49200}
export E2E_BASE=http://$E2E_SERVER_IP:$E2E_PORT E2E_DESC=http://$E2E_SERVER_IP:$E2E_PORT/description.xml
export E2E_SOURCE_MEDIA=$top/examples/media E2E_MEDIA=$E2E_TMP/media E2E_STATE=$E2E_TMP/state
export E2E_SERVER_LOG=$E2E_TMP/server.log
cp -r "$E2E_SOURCE_MEDIA" "$E2E_MEDIA"
# A check may need more in the folder before the first scan (E2E_PREPARE, a
# command run here with the variables above).
if [ -n "${E2E_PREPARE:-}" ]; then
    sh -c "$E2E_PREPARE" || { echo "E2E_PREPARE failed" >&2; exit 1; }
fi
chmod -R a+rX "$E2E_TMP"
ip netns exec "$E2E_SERVER_NS" "$server" --media "$E2E_MEDIA" --interface e2e0 --port "$E2E_PORT" --state-dir "$E2E_STATE" \
    --name "upnpav e2e" --log "$E2E_SERVER_LOG" ${E2E_SERVER_ARGS:-} 2>"$E2E_TMP/server.err" &
server_pid=$!
export E2E_SERVER_PID=$server_pid

# Ready: the description answers and the first scan is done (at most 20 s).
ready=
for _ in $(seq 200); do
    kill -0 "$server_pid" 2>/dev/null || break
    if grep -q "scan done" "$E2E_SERVER_LOG" 2>/dev/null &&
        C curl -sf -m 2 -o /dev/null "$E2E_DESC"; then
        ready=1
        break
    fi
    sleep 0.1
done
if [ -z "$ready" ]; then
    echo "the server did not come up; its log:" >&2
    cat "$E2E_SERVER_LOG" "$E2E_TMP/server.err" >&2 2>/dev/null
    exit 1
fi
export E2E_UDN
E2E_UDN=uuid:$(cat "$E2E_STATE/udn")

C "$@"
rc=$?
stop_server
server_rc=$?
# 143: a check that stopped the server with SIGTERM saw it end normally.
if [ "$rc" -eq 0 ] && [ "$server_rc" -ne 0 ] && [ "$server_rc" -ne 143 ]; then
    echo "the server ended with status $server_rc" >&2
    rc=1
fi
if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
    echo "--- server log" >&2
    tail -n 40 "$E2E_SERVER_LOG" >&2
    echo "--- server's standard error" >&2
    tail -n 60 "$E2E_TMP/server.err" >&2
fi
exit "$rc"
