#!/usr/bin/env bash
# The benchmarks' own Python environment with the PyPI peers: PoseLib,
# pycolmap, pymagsac, pydegensac and Open3D. The venv is made from Debian's
# /usr/bin/python3 with --system-site-packages, so that Debian's NumPy,
# SciPy, OpenCV, scikit-learn and scikit-image stay the ones the benchmarks
# use; the peers' wheels need nothing newer. Each peer installs on its own:
# one that has no wheel for this Python is reported and left out. The
# library never depends on any of them. See "PyPI peers" in bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/peers_venv.sh [VENV_DIR] [--peers "NAME ..."]
  VENV_DIR   where to make (or update) the venv (default build/peers-venv)
  --peers    the PyPI packages to install (default: poselib pycolmap pymagsac
             pydegensac open3d); NAME may carry a version, e.g. poselib==2.0.5
Then run the benchmarks with PYTHON=VENV_DIR/bin/python (or --python).
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
venv=$(cd "$here/.." && pwd)/build/peers-venv
peers="poselib pycolmap pymagsac pydegensac open3d"
while (($#)); do
  case $1 in
    --peers) peers=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) venv=$1; shift ;;
  esac
done

base=/usr/bin/python3
if ! "$base" -c 'import numpy, scipy, cv2, sklearn, skimage' 2>/dev/null; then
  echo "peers_venv.sh: needs Debian's $base with NumPy, SciPy, OpenCV, scikit-learn, scikit-image:" >&2
  echo "  apt-get install python3-venv python3-numpy python3-scipy python3-opencv python3-sklearn python3-skimage" >&2
  exit 1
fi
if [[ ! -x $venv/bin/python ]]; then
  "$base" -m venv --system-site-packages "$venv" || {
    echo "peers_venv.sh: could not make a venv (apt-get install python3-venv)" >&2; exit 1; }
fi
py=$venv/bin/python

installed=() missing=()
for p in $peers; do
  # --upgrade-strategy only-if-needed keeps Debian's NumPy when it satisfies the wheel
  if "$py" -m pip install --disable-pip-version-check --upgrade-strategy only-if-needed \
       "$p" >"$venv/pip-${p%%[=<>]*}.log" 2>&1; then
    installed+=("$p")
  else
    missing+=("$p")
    echo "peers_venv.sh: $p did not install (log: $venv/pip-${p%%[=<>]*}.log):" >&2
    tail -3 "$venv/pip-${p%%[=<>]*}.log" | sed 's/^/  /' >&2
  fi
done

# What imports, with the versions the benchmark tables print.
"$py" "$here/pypi_peers.py" --versions
echo "NumPy $("$py" -c 'import numpy; print(numpy.__version__, "from", numpy.__file__)')"
((${#missing[@]} == 0)) || echo "not installed: ${missing[*]}"
echo "use: PYTHON=$py bench/estimators/run.sh ...   (or --python $py)"
