#!/usr/bin/env bash
# BM_CuesAcrossLostCycles several times in a row, printing each run's cue error at the
# receiver (ms: the last ten cues' shift, p50/p99/max of |error|, the earliest error),
# the cycles and milliseconds the program's client lost, how many cues were due while
# the other client held a cycle up and their largest |error|, p99 and max |error| of
# the other cues, and the machine's load
# (uptime's one-, five- and fifteen-minute averages) when the run ended.
#
#   bench/lost_cycle_runs.sh [cores [runs [program]]]
#
# cores: a CPU list as taskset takes it (default: the CPUs this script may run on);
# runs: default 5; program: default build-bench/bench/quelvo_bench beside this folder.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
cores="${1:-$(taskset -cp $$ | sed 's/.*: //')}"
runs="${2:-5}"
program="${3:-$here/build-bench/bench/quelvo_bench}"

if [[ ! -x "$program" ]]; then
    echo "no benchmark program at $program (build the target quelvo_bench in build-bench)" >&2
    exit 1
fi

printf '%3s %9s %9s %9s %9s %9s %7s %9s %5s %9s %9s %9s  %s\n' run strayed p50abs p99abs maxabs min lost lostMs inOvr maxInOvr p99out maxOut load
for ((i = 1; i <= runs; ++i)); do
    out="$(mktemp)"
    # Through a file: a debug build's JUCE writes its banner to standard output.
    taskset -c "$cores" "$program" --benchmark_filter='^BM_CuesAcrossLostCycles' \
        --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>&1
    RUN="$i" LOAD="$(uptime | sed 's/.*average: //')" python3 -c '
import json, os, sys
b = json.load(sys.stdin)["benchmarks"][0]
if "error_message" in b:
    sys.exit("BM_CuesAcrossLostCycles: " + b["error_message"])
print("%3s %9.3f %9.3f %9.3f %9.3f %9.3f %7d %9.1f %5d %9.3f %9.3f %9.3f  %s" % (os.environ["RUN"], b["strayedMs"], b["p50AbsMs"],
      b["p99AbsMs"], b["maxAbsMs"], b["minMs"], b["lostCycles"], b["lostMs"], b["cuesInOverruns"], b["maxAbsInOverrunsMs"],
      b["p99AbsOutsideMs"], b["maxAbsOutsideMs"], os.environ["LOAD"]))
' <"$out"
    rm -f "$out"
done
