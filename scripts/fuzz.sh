#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (preset "fuzz": clang 14, ASan + UBSan) and runs each for
# SECONDS (default 5) on its corpus. Fails when any target reports a crash, a leak, a sanitizer error, an
# oracle mismatch or a slow input.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each target runs on build/fuzz/runs/<target>/corpus: the committed seeds (fuzz/<target>/corpus) plus
# whatever earlier runs found, so a longer run goes on from where the last one stopped. What a run finds
# stays in build/fuzz/runs/<target>/findings (the input that failed) and .../log (the report).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-5}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

cmake --preset fuzz --no-warn-unused-cli >/dev/null
cmake --build --preset fuzz

runs=build/fuzz/runs
failed=()
for name in "${targets[@]}"; do
  bin=build/fuzz/fuzz/fuzz_$name
  if [ ! -x "$bin" ]; then
    echo "fuzz.sh: no target $name" >&2
    exit 2
  fi
  dir=$runs/$name
  mkdir -p "$dir/corpus" "$dir/findings"
  cp -n fuzz/"$name"/corpus/* "$dir/corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$dir/findings/")
  [ -f fuzz/"$name".dict ] && options+=(-dict=fuzz/"$name".dict)
  status=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$bin" "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  # A sanitizer report that did not end the run still fails it.
  if ((status != 0)) || grep -qE 'runtime error:|ERROR: (Address|Leak|Undefined)Sanitizer|oracle mismatch' "$dir/log"; then
    failed+=("$name")
    echo "fuzz.sh: $name FAILED after ${execs:-?} runs (exit $status); report in $dir/log, input in $dir/findings/" >&2
    grep -E -m 20 'oracle mismatch|runtime error:|ERROR:|SUMMARY:|^  |Test unit written' "$dir/log" >&2 || true
  else
    echo "fuzz.sh: $name ok, ${execs:-?} runs in ${seconds}s, corpus $(ls "$dir/corpus" | wc -l)"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
