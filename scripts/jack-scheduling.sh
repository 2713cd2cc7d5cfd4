#!/usr/bin/env bash
# Prints the jackd option for the test servers' scheduling: real-time where this
# process may use it (root outside a user namespace, or a real-time priority limit), as
# on a show machine, so that a crowded machine cannot starve the server's cycles;
# otherwise --no-realtime.
if chrt -f 1 true 2>/dev/null; then
    echo --realtime
else
    echo --no-realtime
fi
