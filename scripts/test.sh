#!/usr/bin/env bash
# Installs what is needed, builds Quelvo Director with its tests and runs every test.
# Starts a virtual display (Xvfb) and a JACK server with its dummy back-end when
# none is running, so that it works on a machine without screen or sound card.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
build=${QUELVO_TEST_BUILD_DIR:-build-tests}
# Ninja starts a program's files while the libraries it links are still being built,
# where make waits for them, and so keeps every core busy. A build folder made
# with another generator keeps it.
generatorFor() {
    if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
        echo "-G Ninja"
    fi
}
read -r -a generator <<< "$(generatorFor "$build")"
# Debug with line tables only (-g1): enough for the stack traces of the sanitizers
# and of a debugger, and about a fifth quicker to compile than full debug information.
cmake "${generator[@]}" -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUELVO_BUILD_TESTS=ON -DQUELVO_WITH_TEST_CONTROL=ON \
      -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
cmake --build "$build" -j "$jobs"

# The fuzz targets that compile their own sources, built with clang and the
# sanitizers as the README's fuzz command builds them, in a folder of their own; only
# built, never run (their replay programs run their corpora among the tests). No
# optimisation and no debug information: the build only has to compile and link. They
# link the test build's JUCE (built by gcc, uninstrumented), which would otherwise
# take most of this build's time.
if command -v clang++ >/dev/null 2>&1; then
    fuzzBuild=${QUELVO_FUZZ_CHECK_BUILD_DIR:-build-fuzz-check}
    read -r -a fuzzGenerator <<< "$(generatorFor "$fuzzBuild")"
    CC=clang CXX=clang++ cmake "${fuzzGenerator[@]}" -S . -B "$fuzzBuild" -DCMAKE_BUILD_TYPE=Debug \
          -DCMAKE_C_FLAGS_DEBUG=-g0 -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DQUELVO_BUILD_TESTS=OFF -DQUELVO_BUILD_FUZZERS=ON \
          -DQUELVO_JUCE_LIBRARY="$(cd "$build" && pwd)/libquelvo_juce.a"
    cmake --build "$fuzzBuild" -j "$jobs" --target quelvo_fuzz_own_sources
fi

started=()
cleanup() { for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display number and tells it on the pipe.
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    started+=($!)
    read -r -t 120 number <&"$displayfd"
    export DISPLAY=:$number
fi

if ! pgrep -x jackd >/dev/null 2>&1; then
    jackd "$(bash scripts/jack-scheduling.sh)" -d dummy -r 48000 -p 512 >/dev/null 2>&1 &
    started+=($!)
    sleep 1
fi

# Many cases spend part of their time waiting on the X server, JACK or a socket: one
# case more than there are cores keeps the cores busy.
cd "$build"
ctest --output-on-failure -j "$((jobs + 1))" --timeout 600
