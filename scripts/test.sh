#!/usr/bin/env bash
# Runs every test: the format and signal checks, the whole suite in the default build, a build of the
# whole tree with Unix Makefiles, the unit suites under ASan+UBSan, then a few seconds of each fuzz target.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

# First, as it takes seconds; a difference fails the run only at the end, so that it never hides
# what the suites have to say.
format=0
bash scripts/check-format.sh || format=$?
bash scripts/check-signals.sh || format=$?

cmake --preset default -DVELMORA_WERROR=ON
cmake --build --preset default
ctest --preset default

# The Debian package, built from the same tree: linted, installed, started, purged (root: it installs).
if [ "$(id -u)" -eq 0 ]; then
  bash scripts/test-package.sh build/default
else
  echo "test.sh: the package test needs root; skipped" >&2
fi

# Ninja sees every file rule of the build; Makefiles (the generator a packager or an IDE gets by
# default) see only those of one directory, so a dependency across directories must be declared.
# Built once, not tested: the suites above ran on the same code.
cmake -S . -B build/make -G "Unix Makefiles" -DVELMORA_WERROR=ON
cmake --build build/make -j"$(nproc)"

cmake --preset asan -DVELMORA_WERROR=ON
cmake --build --preset asan
ctest --preset asan

# Every decoder at a trust boundary, fuzzed briefly with clang, ASan and UBSan from its seeds (the
# fuzz build holds only the targets and the libraries they need).
bash scripts/fuzz.sh 5

if ((format)); then
  echo "test.sh: all else passed; the format or signal check did not (its list is at the top)" >&2
  exit "$format"
fi
