#!/usr/bin/env bash
# Installs what building needs (only that: none of the test tool chain), builds
# Quelvo Director (Release, into build/ as scripts/run.sh does) and makes its Debian
# package: build/quelvo-director_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --build-only
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUELVO_BUILD_TESTS=OFF -DQUELVO_WITH_TEST_CONTROL=OFF
cmake --build build -j "$(nproc)" --target QuelvoDirector
cd build
cpack -G DEB
ls -1 "$PWD"/quelvo-director_*.deb
