#!/bin/sh
# Runs a test program in a network namespace of its own: loopback up and a veth pair
# sessionA (10.9.0.1) / sessionB (10.9.0.2), broadcast 10.9.0.255, default route over
# sessionA. The fixed session ports are then free, and no datagram leaves the machine.
exec unshare --map-root-user --net sh -c '
ip link set lo up &&
ip link add sessionA type veth peer name sessionB &&
ip addr add 10.9.0.1/24 broadcast 10.9.0.255 dev sessionA &&
ip addr add 10.9.0.2/24 broadcast 10.9.0.255 dev sessionB &&
ip link set sessionA up && ip link set sessionB up &&
ip route add default dev sessionA &&
exec "$0" "$@"' "$@"
