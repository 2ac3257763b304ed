#!/usr/bin/env bash
# Every signal a test or benchmark sends goes through tests/support/ChildSignal.h, which sends it only
# to a single running process. kill(2) takes 0 as the caller's whole process group (what an ended
# QProcess's id reads as) and a negative number as a group: a bare kill with such an id ends the test
# runner and everything around it. Lists every other kill call in our C++ and fails if there is one.
# The tunnel service's own kill (of the wireguard-go it started, pid above 1, checked against the
# process's start time) is the one other place allowed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

allowed=(tests/support/ChildSignal.h src/tunneld/linux/LinuxTunnel.cpp)
found=$(git -c safe.directory="$PWD" grep -nE '(^|[^A-Za-z0-9_.>])(::)?kill(pg)?[[:space:]]*\(' -- \
  '*.cpp' '*.h' "${allowed[@]/#/:!}" || true)
if [ -n "$found" ]; then
  printf '%s\n' "$found"
  echo "check-signals.sh: signal a child with velmora::test::signalChild (tests/support/ChildSignal.h)" >&2
  exit 1
fi
