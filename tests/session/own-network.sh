#!/bin/sh
# Runs a test program in a network namespace of its own: loopback up and a veth pair
# sessionA (10.9.0.1) / sessionB (10.9.0.2), broadcast 10.9.0.255, default route over
# sessionA. The fixed session ports are then free, and no datagram leaves the machine.
# Every address of the IPv6 prefixes fd09::/64 and fd0a::/64 is this machine's (a
# socket binds one with IP_FREEBIND), so that cases can connect from many of them.
#
# A program with a display gets an X server of its own inside the namespace. The
# shared server's abstract socket cannot be reached from there, and its path socket is
# not safe either: an X server started in a namespace sees the abstract name of
# display 0 free and replaces /tmp/.X11-unix/X0 with its own. This one listens on its
# abstract socket only and keeps no lock file, so nothing outside the namespace sees
# it; it ends with the program (or with its last client, should the script be killed).
# Listing the cases needs no display at all.
# Root needs no user namespace, and stays out of one: inside it the JACK servers and
# their clients may not use real-time scheduling.
[ "$(id -u)" = 0 ] && user= || user=--map-root-user
exec unshare $user --net sh -c '
ip link set lo up &&
ip link add sessionA type veth peer name sessionB &&
ip addr add 10.9.0.1/24 broadcast 10.9.0.255 dev sessionA &&
ip addr add 10.9.0.2/24 broadcast 10.9.0.255 dev sessionB &&
ip link set sessionA up && ip link set sessionB up &&
ip route add default dev sessionA &&
ip -6 route add local fd09::/64 dev lo && ip -6 route add local fd0a::/64 dev lo || exit 1

case " $* " in *" --gtest_list_tests "*) unset DISPLAY; exec "$0" "$@" ;; esac
[ -n "$DISPLAY" ] || exec "$0" "$@"

folder=$(mktemp -d) || exit 1
mkfifo "$folder/ready" || exit 1
Xvfb :0 -displayfd 3 -nolock -nolisten tcp -nolisten unix -terminate -screen 0 1920x1080x24 \
    3>"$folder/ready" >/dev/null 2>&1 &
server=$!
read -r number <"$folder/ready"
rm -rf "$folder"
if [ -z "$number" ]; then
    echo "own-network.sh: no X server in the namespace" >&2
    exit 1
fi
trap "kill $server 2>/dev/null" EXIT INT TERM
DISPLAY=:$number "$0" "$@"
result=$?
kill $server 2>/dev/null
wait $server 2>/dev/null
trap - EXIT
exit $result' "$@"
