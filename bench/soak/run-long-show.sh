#!/usr/bin/env bash
# Builds the long-show run's tools and runs it, niced and pinned to two cores:
#
#   bench/soak/run-long-show.sh PROGRAM [long_show.py options...]
#
# PROGRAM: the program built with -DQUELVO_WITH_TEST_CONTROL=ON (as scripts/test.sh
# configures build-tests: build-tests/src/Quelvo Director). The options go to
# long_show.py (--seconds, default 3600; --wrap-after; --report FILE). QUELVO_SOAK_CORES
# sets the cores (default 6,7). A three-minute check whose wrap falls inside it:
#
#   bench/soak/run-long-show.sh "build-tests/src/Quelvo Director" --seconds 180 --report /tmp/soak-3min.txt
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
program="${1:?usage: run-long-show.sh PROGRAM [long_show.py options]}"
shift
tools="$here/../../build-soak"

"$here/build-soak-tools.sh" "$tools" >/dev/null
exec nice -n 10 taskset -c "${QUELVO_SOAK_CORES:-6,7}" /usr/bin/python3 "$here/long_show.py" \
    --program "$program" --tools "$tools" "$@"
