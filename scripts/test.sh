#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests through
# CTest: the GoogleTest unit tests of the core and the Octave integration
# tests of the plug-ins. Then the same again in build-sanitize/, built with
# AddressSanitizer and UBSan, and each fuzz target for 30 s (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DBUILD_TESTING=ON
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DROBUSTFIT_SANITIZE=ON -DBUILD_TESTING=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
scripts/fuzz.sh 30
