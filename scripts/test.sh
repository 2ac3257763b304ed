#!/usr/bin/env bash
# Runs every test: the whole suite in the default build, then the unit suites under ASan+UBSan.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

cmake --preset default -DVELMORA_WERROR=ON
cmake --build --preset default
ctest --preset default

cmake --preset asan -DVELMORA_WERROR=ON
cmake --build --preset asan
ctest --preset asan
