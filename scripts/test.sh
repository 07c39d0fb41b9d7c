#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests through
# CTest: the GoogleTest unit tests of the core, the Octave integration
# tests of the plug-ins and the pytest tests of the Python module, among
# them pip install . and pip wheel . into fresh virtual environments (with
# packages from the package index). Then the unit and Octave tests again in
# build-ilp64/ (LAPACK with 64-bit integers, the interleaved-complex MEX
# API) and in build-sanitize/ (AddressSanitizer and UBSan), and each fuzz
# target for 30 s (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DBUILD_TESTING=ON -DROBUSTFIT_BUILD_PYTHON=ON
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"

# build-ilp64/: LAPACK with 64-bit integers (Debian's reference ILP64 LAPACK
# and BLAS, linked as copies whose symbols carry the suffix _64_) and, in the
# same tree to save a build, the plug-ins with the interleaved-complex MEX
# API. Its tests add the check that the plug-ins call only the suffixed
# routines and a bit-for-bit comparison of their outputs with build/'s.
cmake -S . -B build-ilp64 -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
      -DROBUSTFIT_LAPACK_ILP64=ON -DROBUSTFIT_LAPACK_SYMBOL_SUFFIX=_64_ \
      -DROBUSTFIT_MEX_INTERLEAVED=ON "-DROBUSTFIT_COMPARE_MEX_DIR=$PWD/build/mex"
cmake --build build-ilp64 -j "$jobs"
ctest --test-dir build-ilp64 --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DROBUSTFIT_SANITIZE=ON -DBUILD_TESTING=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
scripts/fuzz.sh 30
