#!/usr/bin/env bash
# Prints the jackd option for the test servers' scheduling: real-time where this user
# may use it (root, or a real-time priority limit), as on a show machine, so that a
# crowded machine cannot starve the server's cycles; otherwise --no-realtime.
limit="$(ulimit -r)"
if [ "$(id -u)" = 0 ] || [ "$limit" = unlimited ] || [ "$limit" -gt 0 ]; then
    echo --realtime
else
    echo --no-realtime
fi
