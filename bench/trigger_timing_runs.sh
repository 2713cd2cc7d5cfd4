#!/usr/bin/env bash
# BM_TriggerTiming five times in a row on a quiet machine, then five more with a busy
# loop on every core the benchmark may use, printing each run's p99 |fire - due| on
# the hand-over clock (ms): OSC at 128 and 512 frames, MIDI note-ons, MIDI timecode
# and switcher cuts (at 128 / 512 frames each); then what a UDP receiver saw of the
# OSC messages (kernel receive times against the plan: p50/p99/max of |stray|, ms, at
# 128 and 512 frames) and the machine's one-minute load average when the run ended.
# QUELVO_DEVICE_CLOCK=0 runs the benchmark's other device (deviceClock:0, blocks
# counted and stamped at the callback) instead of the program's (deviceClock:1).
#
#   bench/trigger_timing_runs.sh [cores [runs [program]]]
#
# cores: a CPU list as taskset takes it ("6,7", "0-7"); by default the CPUs this
# script may run on. The benchmark runs pinned to them, and each busy loop to one of
# them. runs: per half (default 5). program: the benchmark program (default
# build-bench/bench/quelvo_bench beside this folder). Needs python3 and taskset.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
cores="${1:-$(taskset -cp $$ | sed 's/.*: //')}"
runs="${2:-5}"
program="${3:-$here/build-bench/bench/quelvo_bench}"

if [[ ! -x "$program" ]]; then
    echo "no benchmark program at $program (build the target quelvo_bench in build-bench)" >&2
    exit 1
fi

# The CPU list spelled out, one number each ("0-2,6" -> 0 1 2 6).
cpuNumbers() {
    local part
    for part in ${1//,/ }; do
        if [[ "$part" == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
    done
}

busy=()
stopBusyLoops() {
    local pid
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
    busy=()
}
trap stopBusyLoops EXIT

printf '%-6s %3s %9s %9s %15s %15s %15s %6s %20s %20s %6s\n' load run osc128 osc512 midi128/512 mtc128/512 switch128/512 fifo \
    rx128p50/p99/max rx512p50/p99/max uptime

runOnce() {
    local load="$1" run="$2" json
    # Through a file: a debug build's JUCE writes its banner to standard output.
    local out
    out="$(mktemp)"
    taskset -c "$cores" "$program" --benchmark_filter="^BM_TriggerTiming/.*/deviceClock:${QUELVO_DEVICE_CLOCK:-1}/" \
        --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>&1
    json="$(cat "$out")"
    rm -f "$out"
    LOAD="$load" RUN="$run" python3 -c '
import json, os, sys
rows = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if "error_message" in b:
        sys.exit("BM_TriggerTiming: " + b["error_message"])
    rows[int(b["name"].split("frames:")[1].split("/")[0])] = b
a, b = rows[128], rows[512]
pair = lambda key: "%.3f/%.3f" % (a[key], b[key])
missing = sum(int(r[k]) for r in (a, b) for k in ("missing", "midiMissing", "switcherMissing", "receiverMissing"))
rx = lambda r: "%.2f/%.2f/%.2f" % (r["receiverP50AbsMs"], r["receiverP99AbsMs"], r["receiverMaxAbsMs"])
print("%-6s %3s %9.3f %9.3f %15s %15s %15s %6s %20s %20s %6.2f%s" % (os.environ["LOAD"], os.environ["RUN"], a["p99AbsHandOverMs"], b["p99AbsHandOverMs"],
      pair("midiP99AbsHandOverMs"), pair("mtcP99AbsHandOverMs"), pair("switcherP99AbsHandOverMs"),
      "%d/%d" % (a["eventThreadFifo"], b["eventThreadFifo"]), rx(a), rx(b), os.getloadavg()[0],
      "  (%d not sent)" % missing if missing else ""))
' <<<"$json"
}

for ((i = 1; i <= runs; ++i)); do runOnce quiet "$i"; done

for cpu in $(cpuNumbers "$cores"); do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    busy+=("$!")
done

for ((i = 1; i <= runs; ++i)); do runOnce busy "$i"; done
