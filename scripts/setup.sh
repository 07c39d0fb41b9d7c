#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test tools is missing on a
# Debian machine: compilers (GCC, and clang with libFuzzer for the fuzz
# targets), CMake, LAPACK/BLAS (32-bit and ILP64), Octave with its MEX
# headers, gnuplot and a font for Octave's figures without a display,
# GoogleTest and Google Benchmark, and for the Python module pybind11,
# Python's headers, NumPy, pytest, git, and pip with venv (the tests build
# the module with pip in fresh virtual environments, from a copy of the
# files git tracks), and Dask's distributed for the example that fits many
# pairs on a cluster. Does nothing when all are present.
set -euo pipefail

packages=(g++ make cmake liblapack-dev libblas-dev libopenblas-dev liblapack64-dev libblas64-dev
          octave liboctave-dev
          gnuplot-nox fonts-freefont-otf pkgconf
          libgtest-dev libbenchmark-dev clang-14 libfuzzer-14-dev libclang-rt-14-dev
          pybind11-dev python3-dev python3-numpy python3-pytest
          python3-pip python3-venv git python3-distributed)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
