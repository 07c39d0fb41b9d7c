#!/bin/sh
# The cost of the Python and Octave front ends over the C++ call they wrap:
# the same cases (front_end_cost.py write), the same options (one thread, the
# same seed, every other option at its default), timed by the C++ program
# front_end_cost.cpp, by Python and by octave-cli on one pinned core; prints
# the medians, the overheads and whether the results agree.
#   bench/front_end_cost.sh [BUILD_DIR] [CPU] [REPEATS] [ROUNDS]
# BUILD_DIR (default build) is a Release build with the Python module and
# the plug-ins (-DROBUSTFIT_BUILD_PYTHON=ON, Octave found); CPU (default 2)
# the core taskset pins every call to; REPEATS (default 101) calls are timed
# after 5 warm-up calls, in each of ROUNDS (default 5) rounds that run the
# three in turn, so that a slow spell of a shared machine falls on all
# three. A time is the median of the rounds' medians.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
cpu=${2:-2}
repeats=${3:-101}
rounds=${4:-5}
warmup=5
seed=7
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

$python "$root/bench/front_end_cost.py" write "$work"
g++ -O3 -std=c++17 -I"$root" -I"$root/include" "$root/bench/front_end_cost.cpp" \
    "$build/librobustfit_core.a" "$build/lapack-private/liblapack_pic.a" \
    "$build/lapack-private/libblas.a" -lgfortran -pthread -o "$work/front_end_cost"

export ROBUSTFIT_NUM_THREADS=1 OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
pin="taskset -c $cpu"
for round in $(seq "$rounds"); do
  $pin "$work/front_end_cost" "$work" "$repeats" "$warmup" "$seed" > "$work/cpp.$round.txt"
  PYTHONPATH="$build/python" $pin $python "$root/bench/front_end_cost.py" time "$work" \
      "$repeats" "$warmup" "$seed" > "$work/python.$round.txt"
  # Octave's messages are shown only when it fails: at exit it reports
  # "ignoring const execution_exception" even when every call succeeded.
  $pin octave-cli --no-gui --norc --quiet --eval \
      "addpath('$build/mex'); addpath('$root/bench'); front_end_cost('$work', $repeats, $warmup, $seed)" \
      > "$work/octave.$round.txt" 2> "$work/octave.err" || { cat "$work/octave.err" >&2; exit 1; }
done

echo "one thread on core $cpu; per round the median of $repeats calls after $warmup;" \
     "the median of $rounds rounds; seed $seed"
$python "$root/bench/front_end_cost.py" report "$work"
