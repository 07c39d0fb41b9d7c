#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests through
# CTest: the GoogleTest unit tests of the core and the Octave integration
# tests of the plug-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DBUILD_TESTING=ON
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"
