#!/usr/bin/env bash
# Installs what is needed, builds Quelvo Director and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUELVO_BUILD_TESTS=OFF -DQUELVO_WITH_TEST_CONTROL=OFF
cmake --build build -j "$(nproc)" --target QuelvoDirector
exec "./build/src/Quelvo Director" "$@"
