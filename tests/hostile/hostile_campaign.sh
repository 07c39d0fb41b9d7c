#!/bin/sh
# Hostile-call campaign (a measurement, not a test): random valid and broken
# calls to every plug-in and estimator function in octave-cli, then to the
# Python estimators, counting hangs, crashes, errors without an identifier
# (unclear exceptions in Python), valid calls refused and vague messages.
# See hostile_campaign.m and hostile_campaign.py.
#   tests/hostile/hostile_campaign.sh [--jobs J] [--limit KB] [--bound S]
#       [--python DIR] [mex-folder] [calls-per-function] [seed] [function ...]
# Defaults: 8 child processes at a time, each under `ulimit -v 2313216`
# (2.2 GiB; --limit 0 for none), a call killed as hung after 60 s, the
# Python package in the mex folder's sibling python/ (--python '' for none),
# build/mex, 10000, 1, every function (Octave and Python names may be
# mixed). Build the plug-ins and the module first (scripts/build.sh).
# OpenBLAS runs on one thread; the estimators keep their default thread
# counts. $PYTHON names the interpreter (default python3). The exit status
# is 1 when either campaign found a hang, a crash, an error without an
# identifier or a valid call refused.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
jobs=8
limit=2313216
bound=60
python=unset
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    --bound) bound=$2; shift 2 ;;
    --python) python=$2; shift 2 ;;
    *) break ;;
  esac
done
mex=$(cd "${1:-build/mex}" && pwd)
calls=${2:-10000}
seed=${3:-1}
[ $# -gt 3 ] && shift 3 || set --
[ "$python" = unset ] && python=$(dirname "$mex")/python
octaveNames=""
pythonNames=""
for name in "$@"; do
  case $name in
    *_*) [ "${name%_mex}" = "$name" ] && pythonNames="$pythonNames $name" \
           || octaveNames="$octaveNames, '$name'" ;;
    *) octaveNames="$octaveNames, '$name'" ;;
  esac
done
export OPENBLAS_NUM_THREADS=1
status=0
if [ $# -eq 0 ] || [ -n "$octaveNames" ]; then
  octaveNames=${octaveNames#, }
  [ -n "$octaveNames" ] && octaveNames=", {$octaveNames}"
  octave-cli --no-gui --norc --quiet --no-history --path "$mex" --path "$here" \
    --eval "exit(double(hostile_campaign($calls, $seed, $jobs, $limit, $bound$octaveNames) > 0))" \
    || status=1
fi
if [ $# -eq 0 ] || [ -n "$pythonNames" ]; then
  if [ -n "$python" ] && [ -d "$python/robustfit" ]; then
    echo
    # shellcheck disable=SC2086  # the names are words
    PYTHONPATH=$python${PYTHONPATH:+:$PYTHONPATH} "${PYTHON:-python3}" "$here/hostile_campaign.py" \
      --jobs "$jobs" --limit "$limit" --bound "$bound" --calls "$calls" --seed "$seed" \
      $pythonNames || status=1
  elif [ -n "$pythonNames" ]; then
    echo "hostile_campaign.sh: no Python package in '$python' (--python DIR)" >&2
    status=1
  else
    echo "(no Python package in '$python': the Python estimators are left out)"
  fi
fi
exit $status
