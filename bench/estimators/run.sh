#!/usr/bin/env bash
# Estimator accuracy benchmark: generate the data sets, run the peers, run
# our estimators under octave-cli, print one table with the machine facts.
# Installs nothing; the PyPI peers run when the Python given has them
# (bench/peers_venv.sh makes one). See bench/estimators/README.md.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/estimators/run.sh [PLUGIN_DIR] [options]
  PLUGIN_DIR     folder with the plug-ins and estimators (default build/mex)
  --path DIR     one more folder for Octave's path (repeatable)
  --out DIR      working folder (default build/bench-estimators); its data/,
                 ours/ and result files are rewritten
  --seeds S      draws per configuration (default 3)
  --repeats R    timed runs per method and data set (default 5)
  --cpu LIST     run every step under taskset -c LIST (e.g. 2)
  --python PY    the Python of the peers and the scoring (default $PYTHON,
                 else /usr/bin/python3); bench/peers_venv.sh makes one that
                 also has the PyPI peers
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
plugins=$repo/build/mex
out=$repo/build/bench-estimators
seeds=3
repeats=5
cpu=
octave_path=()
python=${PYTHON:-/usr/bin/python3}
while (($#)); do
  case $1 in
    --path) octave_path+=("$(realpath "$2")"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --python) python=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) plugins=$1; shift ;;
  esac
done

# Debian's interpreter by default: the python3-* packages install into it,
# and another python3 (a pyenv shim, say) may come first on PATH.
if ! "$python" -c 'import numpy, cv2, sklearn, skimage' 2>/dev/null; then
  echo "run.sh: needs $python with numpy, OpenCV, scikit-learn and scikit-image" \
       "(Debian's /usr/bin/python3, or the venv of bench/peers_venv.sh):" >&2
  echo "  apt-get install python3-numpy python3-opencv python3-sklearn python3-skimage" >&2
  exit 1
fi
if ! command -v octave-cli >/dev/null; then
  echo "run.sh: needs octave-cli: apt-get install octave" >&2
  exit 1
fi
[[ -d $plugins ]] || echo "run.sh: warning: plug-in folder $plugins does not exist" >&2
plugins=$(realpath -m "$plugins")

export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
export PYTHONDONTWRITEBYTECODE=1          # keep the source folder clean
pin=()
[[ -z $cpu ]] || pin=(taskset -c "$cpu")
mkdir -p "$out"
out=$(realpath "$out")
rm -rf "$out/data" "$out/ours"

"${pin[@]}" "$python" "$here/generate.py" --out "$out/data" --seeds "$seeds"
"${pin[@]}" "$python" "$here/peers.py" --data "$out/data" --out "$out/peers.tsv" \
  --repeats "$repeats"

paths="addpath('$here'); addpath('$plugins');"
for p in "${octave_path[@]}"; do
  paths+=" addpath('$p');"
done
# Octave 7 prints a harmless "ignoring const execution_exception" at exit.
"${pin[@]}" octave-cli --no-gui --norc \
  --eval "$paths run_estimators('$out/data', '$out/ours', $repeats)" 2>&1 |
  { grep -v 'ignoring const execution_exception' || true; }

cpu_model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
os_name=$(sed -n 's/^PRETTY_NAME="\(.*\)"/\1/p' /etc/os-release)
{
  echo "Estimator benchmark, $(date -u '+%Y-%m-%d %H:%M UTC');" \
       "$seeds seeds per configuration, $repeats timed runs per method"
  echo "machine: $cpu_model, $(nproc --all) cores${cpu:+, every step pinned to CPU $cpu};" \
       "$os_name, Linux $(uname -r)"
  echo "peers: $("$python" "$here/peers.py" --versions)"
  sed 's/^/ours: /' "$out/ours/octave.txt"
} >"$out/facts.txt"

"$python" "$here/score.py" --data "$out/data" --peers "$out/peers.tsv" --ours "$out/ours" \
  --facts "$out/facts.txt" --table "$out/table.txt" --tsv "$out/summary.tsv"
echo "(written to $out/table.txt and $out/summary.tsv)"
