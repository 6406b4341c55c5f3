#!/bin/sh
# Runs a test binary in a private network namespace of an unprivileged user
# namespace, so that sweeps and multicast never reach a real interface.
#   run_in_netns.sh bare  <binary> [args...]   only a down loopback
#   run_in_netns.sh setup <binary> [args...]   10.77.0.1/24 on lo (the whole /24
#       local), 192.168.77/24 and 203.0.113/24 local too, multicast routed to lo
# Exits 77 (skipped) where such namespaces are not allowed.
unshare -rn true 2>/dev/null || { echo "private network namespaces are unavailable here"; exit 77; }
mode=$1
shift
exec unshare -rn sh -ec '
mode=$1
shift
if [ "$mode" = setup ]; then
  ip link set lo up
  ip link set lo multicast on
  ip addr add 10.77.0.1/24 dev lo
  ip route add local 192.168.77.0/24 dev lo
  ip route add local 203.0.113.0/24 dev lo
  ip route add 224.0.0.0/4 dev lo src 10.77.0.1
fi
OSTREL_PRIVATE_NETNS=1 exec "$@"
' sh "$mode" "$@"
