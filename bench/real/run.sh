#!/usr/bin/env bash
# Real-scene benchmark: our two-view estimators (octave-cli) beside OpenCV
# (Python) on a folder of labelled scenes, and the PyPI peers when the Python
# given has them (bench/peers_venv.sh makes one). Installs nothing. See the section
# "Real scenes" of bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/real/run.sh PLUGIN_DIR SCENE_DIR [options]
  PLUGIN_DIR      folder with the plug-ins and estimators (e.g. build/mex)
  SCENE_DIR       index.tsv and <scene>.txt files (x1 y1 x2 y2 distance label)
  --out DIR       results folder (default: a new temporary folder)
  --multi         also fit every whole scene with fitMultipleRobust and
                  score the misclassification error
  --match-scores  pass 'MatchScores', -distance to our estimators (for when
                  they accept it; higher = better match)
  --repeats R     timed calls per method and problem, after a warm-up (default 5)
  --all-cores     also time our estimators on every core (no CPU pin, no
                  thread cap), as the rows "ours, all cores"
  --cpu LIST      run every step under taskset -c LIST (e.g. 2)
  --python PY     the Python of the peers (default $PYTHON, else
                  /usr/bin/python3); bench/peers_venv.sh makes one that also
                  has the PyPI peers
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
positional=()
out=
multi=
scores=0
all_cores=0
repeats=5
cpu=
python=${PYTHON:-/usr/bin/python3}
while (($#)); do
  case $1 in
    --out) out=$2; shift 2 ;;
    --multi) multi=--multi; shift ;;
    --match-scores) scores=1; shift ;;
    --all-cores) all_cores=1; shift ;;
    --repeats) repeats=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --python) python=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
((${#positional[@]} == 2)) || { usage >&2; exit 2; }
[[ $repeats =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --repeats needs a whole number >= 1" >&2; exit 2; }
plugins=$(realpath "${positional[0]}")
scenes=$(realpath "${positional[1]}")
[[ -f $scenes/index.tsv ]] || { echo "run.sh: $scenes has no index.tsv" >&2; exit 1; }

# Debian's interpreter by default: the python3-* packages install into it,
# and another python3 (a pyenv shim, say) may come first on PATH.
if ! "$python" -c 'import numpy, scipy, cv2' 2>/dev/null; then
  echo "run.sh: needs $python with NumPy, SciPy and OpenCV:" >&2
  echo "  apt-get install -y python3-numpy python3-scipy python3-opencv" >&2
  exit 1
fi
command -v octave-cli >/dev/null || { echo "run.sh: needs octave-cli: apt-get install octave" >&2; exit 1; }

export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 ROBUSTFIT_NUM_THREADS=1
export PYTHONDONTWRITEBYTECODE=1          # keep the source folder clean
pin=()
[[ -z $cpu ]] || pin=(taskset -c "$cpu")
[[ -n $out ]] || out=$(mktemp -d "${TMPDIR:-/tmp}/bench-real.XXXXXX")
mkdir -p "$out"
out=$(realpath "$out")
rm -rf "$out/input"
rm -f "$out/ours.tsv" "$out/ours_all.tsv" "$out/peers.tsv"

q() { printf "'%s'" "${1//\'/\'\'}"; }   # an Octave string literal
"$python" "$here/real.py" prep "$scenes" "$out" $multi
# Octave 7 prints a harmless "ignoring const execution_exception" at exit.
if ! "${pin[@]}" octave-cli --no-history --no-gui --norc \
     --eval "addpath($(q "$here")); run_ours($(q "$out"), $repeats, $scores, $(q "$plugins"))" \
     >"$out/ours.log" 2>&1; then
  grep -v 'ignoring const execution_exception' "$out/ours.log" >&2
  echo "run.sh: the Octave step failed (log in $out/ours.log)" >&2
  exit 1
fi
if ((all_cores)) &&
   ! env -u ROBUSTFIT_NUM_THREADS octave-cli --no-history --no-gui --norc \
     --eval "addpath($(q "$here")); run_ours($(q "$out"), $repeats, $scores, $(q "$plugins"), 0, 'ours_all.tsv')" \
     >"$out/ours_all.log" 2>&1; then
  grep -v 'ignoring const execution_exception' "$out/ours_all.log" >&2
  echo "run.sh: the all-cores Octave step failed (log in $out/ours_all.log)" >&2
  exit 1
fi
"${pin[@]}" "$python" "$here/real.py" peers "$scenes" "$out" $multi --repeats "$repeats" >"$out/peers.log"

{
  echo "Real-scene benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'); scenes: $(basename "$scenes")" \
       "($(($(wc -l <"$scenes/index.tsv") - 1)) scenes); $repeats timed calls per method and problem;" \
       "one thread${cpu:+, pinned to CPU $cpu}" \
       "$( ((all_cores)) && echo "(and ours on all $(nproc) cores)")"
  if ((scores)); then echo "our estimators given 'MatchScores', -distance"; fi
  echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc --all) cores;" \
       "$(sed -n 's/^PRETTY_NAME="\(.*\)"/\1/p' /etc/os-release)"
  echo "ours: Octave $(octave-cli --version | head -1 | sed 's/.*version //'), plug-ins from $plugins"
  echo "peers: $("$python" "$here/real.py" versions)"
} >"$out/facts.txt"
"$python" "$here/real.py" report "$scenes" "$out" $multi --facts "$out/facts.txt"
echo "(per-problem tables in $out: single.tsv${multi:+, multi.tsv}; the tables above in table.txt)"
