#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-ins and runs the
# worked example in octave-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DBUILD_TESTING=OFF
OPENBLAS_NUM_THREADS=1 octave-cli --no-gui --norc --quiet --no-history \
  --path build/mex --path examples \
  --eval "fit_line_example; disp(''); fit_subspace_example"
