#!/usr/bin/env bash
# Builds the libFuzzer targets of the core in build-fuzz/ (clang-14, with
# AddressSanitizer and UBSan) and runs each for SECONDS seconds (default 30),
# as many at a time as there are cores, starting from its seed corpus in
# fuzz/corpus/<name>/. The corpus is copied to a temporary folder, so the
# checkout stays as it was; what a run finds (crash-*, timeout-*, oom-*) is
# kept in build-fuzz/findings/<name>/ and ends the script with status 1.
# Usage: scripts/fuzz.sh [SECONDS [NAME...]]   NAME: fit_from_subsets,
#        separate_inliers, score_fractions, inliers_for_fraction
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
[ $# -gt 0 ] && shift
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(fit_from_subsets separate_inliers score_fractions inliers_for_fraction)
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
      -DROBUSTFIT_SANITIZE=ON -DROBUSTFIT_BUILD_FUZZERS=ON -DBUILD_TESTING=OFF \
      -DROBUSTFIT_BUILD_MEX=OFF
cmake --build build-fuzz -j "$jobs" --target $(printf '%s_fuzzer ' "${names[@]}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export OPENBLAS_NUM_THREADS=1

run() {
  local name=$1 findings=build-fuzz/findings/$1
  mkdir -p "$findings" "$work/$name"
  cp fuzz/corpus/"$name"/* "$work/$name"/
  build-fuzz/fuzz/"$name"_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work/$name" >"$work/$name.log" 2>&1
}

pids=() failed=0
for i in "${!names[@]}"; do
  run "${names[i]}" &
  pids+=($!)
  # At most $jobs at a time: wait for the oldest before starting another.
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

for name in "${names[@]}"; do
  log=$work/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if grep -q '^Done ' "$log"; then
    echo "fuzz $name: ${runs:-?} runs in ${seconds} s (${speed:-?}/s), no findings"
  else
    echo "fuzz $name: FAILED; the input is in build-fuzz/findings/$name/" >&2
    tail -n 60 "$log" >&2
    failed=1
  fi
done
exit "$failed"
