#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-ins and runs the
# worked examples in octave-cli. The estimator examples write their figures
# to docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DBUILD_TESTING=OFF
OPENBLAS_NUM_THREADS=1 octave-cli --no-gui --norc --quiet --no-history \
  --path build/mex --path examples \
  --eval "figure_folder = 'docs';
          for name = {'fit_line_example', 'fit_subspace_example', 'estimate_line_example', ...
                     'multiple_lines_example', 'homography_example', 'three_planes_example'}
            printf('\n=== %s\n', name{1}); eval(name{1}); clear('-x', 'name', 'figure_folder');
          end"
