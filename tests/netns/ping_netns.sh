#!/bin/bash
# Runs the ping sweep tests (ping_sweep_test) inside network namespaces made
# here and only here: a sweeping namespace and a peer namespace joined by a
# veth pair, one topology after the other. Everything is deleted on every
# way out. Needs root; exits 77 (skipped) without it.
#
# Usage: ping_netns.sh <ping_sweep_test binary> [GROUP...]
#
# The groups (default: all of them, one after the other): lan24, wide21,
# wide20, host32, linklocal, link (a lossless and a lossy link), noroute
# (no route, then an unprivileged user). Each group makes and deletes its
# own namespaces, whose names carry this process's id, so several runs of
# this script can go on side by side.
set -u

BIN=${1:?usage: ping_netns.sh <ping_sweep_test> [GROUP...]}
shift
GROUPS_WANTED=("$@")
[ ${#GROUPS_WANTED[@]} -eq 0 ] && GROUPS_WANTED=(lan24 wide21 wide20 host32 linklocal link noroute)
if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: the ping sweep tests need root to make network namespaces"
  exit 77
fi
for tool in ip setpriv; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done

P="skping$$-"
TMP=$(mktemp -d /tmp/skping.XXXXXX)
RELAY_PY="$(cd "$(dirname "$0")/../lab/peers" && pwd)/lossy_relay.py"
RELAY_PID=
stop_relay() {
  if [ -n "$RELAY_PID" ]; then kill "$RELAY_PID" 2>/dev/null; wait "$RELAY_PID" 2>/dev/null; fi
  RELAY_PID=
}
cleanup() {
  stop_relay
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
    case "$ns" in "$P"*) ip netns del "$ns" 2>/dev/null ;; esac
  done
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! ip netns add "${P}probe" 2>/dev/null; then
  echo "SKIPPED: network namespaces can't be made here"
  exit 77
fi
ip netns del "${P}probe"

SWEEPER="${P}a"
PEER="${P}b"
RELAY="${P}r"
PEER_MAC=02:00:00:00:00:0b
SWEEPER_MAC=02:00:00:00:00:0a
FAILED=0

# A fresh sweeping namespace (loopback up) and peer namespace, with the veth
# pair va (sweeper) - vb (peer).
pair() {
  ip netns add "$SWEEPER" && ip netns add "$PEER" || return 1
  ip -n "$SWEEPER" link set lo up
  ip -n "$SWEEPER" link add va type veth peer name vb netns "$PEER"
  ip -n "$PEER" link set vb address "$PEER_MAC"
  ip -n "$SWEEPER" link set va up
  ip -n "$PEER" link set vb up
}

teardown() {
  stop_relay
  ip netns del "$RELAY" 2>/dev/null
  ip netns del "$SWEEPER" 2>/dev/null
  ip netns del "$PEER" 2>/dev/null
  return 0
}

peer_addrs() {  # the peer holds (and so answers pings for) every address given
  local a
  for a in "$@"; do ip -n "$PEER" addr add "$a" dev vb; done
}

# topology <own address/len> <default route: "via <gw>", "dev va" or none>
#          <peer addresses...>
topology() {
  local own=$1 route=$2
  shift 2
  pair || return 1
  ip -n "$SWEEPER" addr add "$own" dev va
  [ "$route" = none ] || ip -n "$SWEEPER" route add default $route
  peer_addrs "$@"
}

ip2int() { local IFS=.; set -- $1; echo $(( ($1 << 24) | ($2 << 16) | ($3 << 8) | $4 )); }

# Permanent neighbour entries in the sweeper for count addresses from first,
# all to the peer's MAC: big sweeps then make no incomplete entries, which
# count against the kernel's neighbour limit that every namespace shares.
neighbours() {
  local first count i
  first=$(ip2int "$1"); count=$2
  # No command substitution in the loop: a fork an address was most of the
  # script's time on a /20.
  for (( i = first; i < first + count; i++ )); do
    echo "neigh replace $(( i >> 24 & 255 )).$(( i >> 16 & 255 )).$(( i >> 8 & 255 )).$(( i & 255 ))" \
      "lladdr $PEER_MAC dev va nud permanent"
  done > "$TMP/neigh"
  ip -n "$SWEEPER" -batch "$TMP/neigh"
}

# run <namespace> <gtest filter> [VAR=value...]: the test binary inside ns.
run() {
  local ns=$1 filter=$2
  shift 2
  echo "=== $filter in $ns ($*)"
  if ! ip netns exec "$ns" env SKPING_NETNS="$ns" "$@" "$BIN" --gtest_filter="$filter"; then
    FAILED=1
  fi
}

# A lossy link: the sweeper (va) and the peer (vb) each joined by a veth pair
# to a relay namespace, where lossy_relay.py forwards the frames between ra
# and rb and drops each with probability <loss> (seed 23). The sweeper has
# 10.77.60.2/24 without the broadcast route of 10.77.60.255, and the peer
# answers for every other address of the /24 (the network address and
# 10.77.60.255 included), so every address of the sweep is live. No ARP
# crosses the link: both sides have permanent neighbour entries.
lossy_topology() {
  local loss=$1
  ip netns add "$SWEEPER" && ip netns add "$PEER" && ip netns add "$RELAY" || return 1
  ip -n "$SWEEPER" link set lo up
  ip -n "$SWEEPER" link add va address "$SWEEPER_MAC" type veth peer name ra netns "$RELAY"
  ip -n "$PEER" link add vb address "$PEER_MAC" type veth peer name rb netns "$RELAY"
  ip -n "$RELAY" link set ra up promisc on
  ip -n "$RELAY" link set rb up promisc on
  ip -n "$SWEEPER" addr add 10.77.60.2/24 dev va
  ip -n "$SWEEPER" link set va up
  ip -n "$SWEEPER" route add default via 10.77.60.1
  ip -n "$SWEEPER" route del broadcast 10.77.60.255 dev va table local
  ip -n "$PEER" link set lo up
  ip -n "$PEER" link set vb up
  ip -n "$PEER" route add local 10.77.60.0/24 dev lo
  ip -n "$PEER" route add 10.77.60.2/32 dev vb table local
  ip -n "$PEER" neigh replace 10.77.60.2 lladdr "$SWEEPER_MAC" dev vb nud permanent
  neighbours 10.77.60.0 256
  ip netns exec "$RELAY" python3 "$RELAY_PY" ra rb "$loss" --seed 23 --stats "$TMP/relay.json" \
    > "$TMP/relay.log" 2>&1 &
  RELAY_PID=$!
  for _ in $(seq 50); do grep -q lossy_relay "$TMP/relay.log" 2>/dev/null && return 0; sleep 0.1; done
  echo "the relay did not start: $(cat "$TMP/relay.log")"
  return 1
}

# wire_requests <least> <most>: every address but the sweeper's own
# (answered over loopback) met between <least> and <most> echo requests on
# the link, as lossy_relay.py counted them.
wire_requests() {
  stop_relay  # it writes its counts as it ends
  python3 - "$TMP/relay.json" "$1" "$2" <<'PY' || FAILED=1
import json, sys
counts = json.load(open(sys.argv[1]))["echo_requests"]
least, most = int(sys.argv[2]), int(sys.argv[3])
want = {f"10.77.60.{i}" for i in range(256)} - {"10.77.60.2"}
bad = {ip: counts.get(ip, 0) for ip in want if not least <= counts.get(ip, 0) <= most}
bad.update({ip: n for ip, n in counts.items() if ip not in want})
print(f"echo requests on the link: {sum(counts.values())} to {len(counts)} addresses")
if bad:
    print(f"FAIL: {len(bad)} addresses outside {least}..{most}, as "
          f"{dict(sorted(bad.items())[:10])}")
    sys.exit(1)
PY
}

# /24 with live peers: the full sweep, replies nobody asked for, abort.
group_lan24() {
  topology 10.77.1.2/24 "via 10.77.1.1" \
    10.77.1.1/24 10.77.1.10/24 10.77.1.20/24 10.77.1.30/24 10.77.1.254/24 10.88.0.5/32 10.88.0.6/32
  run "$SWEEPER" 'Sweep.*:Replies.*:Abort.*' \
    SKPING_SELF=10.77.1.2 SKPING_COUNT=256 SKPING_FIRST=10.77.1.0 SKPING_LAST=10.77.1.255 \
    SKPING_LIVE="10.77.1.1 10.77.1.2 10.77.1.10 10.77.1.20 10.77.1.30 10.77.1.254" \
    SKPING_DEAD="10.77.1.99 10.77.1.200 10.88.0.5" SKPING_SEND_MAY_FAIL="10.77.1.0 10.77.1.255" \
    SKPING_UDP_ERRORS=0 SKPING_WARN=0 \
    SKPING_OUTSIDE_LIVE=10.88.0.5 SKPING_OUTSIDE_CLOSED=10.88.0.6
}

# /21: exactly 2048 addresses, pinged whole without the warning.
group_wide21() {
  topology 10.77.8.2/21 "via 10.77.8.1" 10.77.8.1/21 10.77.9.9/21 10.77.12.34/21 10.77.15.254/21
  neighbours 10.77.8.0 2048
  run "$SWEEPER" 'Sweep.*:Pacing.*' \
    SKPING_SELF=10.77.8.2 SKPING_COUNT=2048 SKPING_FIRST=10.77.8.0 SKPING_LAST=10.77.15.255 \
    SKPING_LIVE="10.77.8.1 10.77.8.2 10.77.9.9 10.77.12.34 10.77.15.254" \
    SKPING_DEAD="10.77.8.3" SKPING_SEND_MAY_FAIL="10.77.8.0 10.77.15.255" \
    SKPING_UDP_ERRORS=0 SKPING_WARN=0
}

# /20: the warning, and only the lower 2048 addresses (10.77.28.5 lives in
# the upper half and must stay unpinged).
group_wide20() {
  topology 10.77.16.2/20 "via 10.77.16.1" 10.77.16.1/20 10.77.20.5/20 10.77.28.5/20
  neighbours 10.77.16.0 2048
  run "$SWEEPER" 'Sweep.*' \
    SKPING_SELF=10.77.16.2 SKPING_COUNT=2048 SKPING_FIRST=10.77.16.0 SKPING_LAST=10.77.23.255 \
    SKPING_LIVE="10.77.16.1 10.77.16.2 10.77.20.5" SKPING_DEAD="10.77.28.5" \
    SKPING_SEND_MAY_FAIL="10.77.16.0" SKPING_UDP_ERRORS=0 SKPING_WARN=1
}

# /32 (a point-to-point link): only the host's own address.
group_host32() {
  topology 10.77.40.9/32 "dev va" 10.77.40.1/24
  run "$SWEEPER" 'Sweep.*' \
    SKPING_SELF=10.77.40.9 SKPING_COUNT=1 SKPING_FIRST=10.77.40.9 SKPING_LAST=10.77.40.9 \
    SKPING_LIVE="10.77.40.9" SKPING_DEAD="10.77.40.1" SKPING_SEND_MAY_FAIL="" \
    SKPING_UDP_ERRORS=0 SKPING_WARN=0
}

# Only a link-local /16 and no default route: the address comes through the
# second fake connection; 169.254.0.0 to 169.254.7.255 are pinged.
group_linklocal() {
  topology 169.254.5.5/16 none 169.254.3.3/16 169.254.9.9/16
  neighbours 169.254.0.0 2048
  run "$SWEEPER" 'Sweep.*' \
    SKPING_SELF=169.254.5.5 SKPING_COUNT=2048 SKPING_FIRST=169.254.0.0 SKPING_LAST=169.254.7.255 \
    SKPING_LIVE="169.254.3.3 169.254.5.5" SKPING_DEAD="169.254.9.9" \
    SKPING_SEND_MAY_FAIL="169.254.0.0" SKPING_UDP_ERRORS=1 SKPING_WARN=1
}

# Every address answers, nothing is lost: one request each, no repeat. Then
# 10 % of the frames lost each way: the repeats find nearly every address.
group_link() {
  lossy_topology 0 || FAILED=1
  run "$SWEEPER" 'Link.*' SKPING_COUNT=256 SKPING_MIN_FOUND=256 SKPING_MOST_REQUESTS=1
  wire_requests 1 1
  teardown
  lossy_topology 0.1 || FAILED=1
  run "$SWEEPER" 'Link.*' SKPING_COUNT=256 SKPING_MIN_FOUND=249 SKPING_MOST_REQUESTS=3
  wire_requests 1 3
}

# No route at all; then the same namespace as an unprivileged user.
group_noroute() {
  ip netns add "$SWEEPER"
  run "$SWEEPER" 'NoRoute.*'
  local ubin=$BIN
  if ! ip netns exec "$SWEEPER" setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$BIN"; then
    cp "$BIN" "$TMP/" && chmod 755 "$TMP" "$TMP/$(basename "$BIN")"
    ubin="$TMP/$(basename "$BIN")"
  fi
  echo "=== Unprivileged.* in $SWEEPER as uid 65534"
  ip netns exec "$SWEEPER" setpriv --reuid=65534 --regid=65534 --clear-groups \
    env SKPING_NETNS="$SWEEPER" "$ubin" --gtest_filter='Unprivileged.*' || FAILED=1
}

for g in "${GROUPS_WANTED[@]}"; do
  if ! declare -F "group_$g" >/dev/null; then
    echo "ping_netns.sh: no group $g"
    FAILED=1
    continue
  fi
  "group_$g"
  teardown
done

exit $FAILED
