#!/bin/sh
# Hostile-call campaign (a measurement, not a test): random valid and broken
# calls to every plug-in, counting hangs, crashes, errors without an
# identifier and valid calls refused. See hostile_campaign.m.
#   tests/hostile/hostile_campaign.sh [mex-folder] [calls-per-plug-in] [seed]
# Defaults: build/mex, 10000, 1. Build the plug-ins first (scripts/build.sh).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mex=$(cd "${1:-build/mex}" && pwd)
calls=${2:-10000}
seed=${3:-1}
export OPENBLAS_NUM_THREADS=1
exec octave-cli --no-gui --norc --quiet --no-history --path "$mex" --path "$here" \
  --eval "hostile_campaign($calls, $seed)"
