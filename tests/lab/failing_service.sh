#!/usr/bin/env bash
# The leak table's fixture when the service cannot start under its unit's restrictions (a program that
# exits at once in its place): that row fails and says why, the next row still runs and passes, and
# nothing signals anything beyond the test's own children. The test runs in a session of its own, so
# that a signal sent to its process group would end it alone, and be seen here.
#
#   failing_service.sh TEST_LEAK_LAB
set -uo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "failing_service.sh: the lab needs root; skipped" >&2
  exit 77
fi

failing="the service under its unit's restrictions, killed and started again"
next="a second start while connected, datagrams streaming"
out=$(VELMORA_LAB_RESTRICTED_TUNNELD=/bin/false setsid --wait "$1" "leaks:$failing" "leaks:$next" 2>&1)
rc=$?

fail() {
  printf '%s\n' "$out"
  echo "failing_service.sh: $*" >&2
  exit 1
}
grep -qF "FAIL!  : LeakLabTest::leaks($failing)" <<<"$out" || fail "the row whose service exits did not fail"
grep -qF "the tunnel service exited at once (exit code 1, under the unit's restrictions)" <<<"$out" ||
  fail "the failing row does not say why"
grep -qF "PASS   : LeakLabTest::leaks($next)" <<<"$out" || fail "the row after it did not pass"
grep -qE '^Totals: [0-9]+ passed, 1 failed' <<<"$out" || fail "not exactly one failure"
[ "$rc" -eq 1 ] || fail "the test ended with status $rc, not 1 (one failed row)"
echo "failing_service.sh: one row failed with its reason, the next passed"
