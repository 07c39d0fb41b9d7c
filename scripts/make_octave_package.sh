#!/usr/bin/env bash
# Makes the Octave package robustfit-<version>.tar.gz (the version of CMake's
# project()) in OUTDIR (default build/) from the working tree, for
#   pkg install robustfit-<version>.tar.gz
# Its folder holds DESCRIPTION, INDEX, COPYING, inst/ (the estimator
# functions, their private helpers, Contents.m and the worked examples in
# inst/examples/) and src/: the sources of the core (those core_sources.txt
# lists, with a copy of the list) and of the plug-ins as they are laid out
# here, the plug-ins' help files in src/toolbox/, and the Makefile that pkg
# install runs (scripts/octave_package/Makefile). Prints the tarball's name.
# Usage: scripts/make_octave_package.sh [OUTDIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
version=$(sed -n 's/^project(robustfit VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "make_octave_package.sh: no project(robustfit VERSION ...) in CMakeLists.txt" >&2
  exit 1
fi
name=robustfit-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
package=$stage/$name
mkdir -p "$package/inst/private" "$package/inst/examples" "$package/src/toolbox" \
         "$package/src/include/robustfit"

functions=()
routines=()
for file in "$root"/toolbox/*.m; do
  base=$(basename "$file" .m)
  case $base in
    build_robustfit) ;;  # pkg install builds with the Makefile
    Contents) cp "$file" "$package/inst/" ;;  # the overview, not a function
    robustEstimate_mex) cp "$file" "$package/src/toolbox/" ;;  # the estimators' gateway
    *_mex) cp "$file" "$package/src/toolbox/"; routines+=("$base") ;;
    *) cp "$file" "$package/inst/"; functions+=("$base") ;;
  esac
done
cp "$root"/toolbox/private/*.m "$package/inst/private/"
cp "$root"/examples/*.m "$package/inst/examples/"
cp "$root"/toolbox/*.cpp "$package/src/toolbox/"
# The core's sources as core_sources.txt lists them, with the list itself
# (the Makefile reads it); the gateways, their argument checks and the
# headers of each folder.
cp "$root/core_sources.txt" "$package/src/"
while read -r source; do
  mkdir -p "$package/src/$(dirname "$source")"
  cp "$root/$source" "$package/src/$source"
done < <(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^#/d' -e '/^$/d' \
             "$root/core_sources.txt")
for folder in common fit separate ratio fraction estimators; do
  mkdir -p "$package/src/$folder"
  cp "$root/$folder"/*.h "$package/src/$folder/"
  for gateway in "$root/$folder"/*_mex.cpp; do
    if [ -e "$gateway" ]; then cp "$gateway" "$package/src/$folder/"; fi
  done
done
cp "$root/common/mex_args.cpp" "$package/src/common/"
cp "$root"/include/robustfit/*.h "$package/src/include/robustfit/"
cp "$root/scripts/octave_package/Makefile" "$package/src/Makefile"

cat > "$package/DESCRIPTION" <<EOF
Name: robustfit
Version: $version
Date: $(date +%Y-%m-%d)
Author: The robustfit developers
Maintainer: The robustfit developers
Title: Robust linear model fitting
Description: Fits lines, planes, subspaces, homographies and fundamental
 matrices to data in which most points may be outliers, with no inlier
 threshold: estimator functions from points to a model in one call, over
 MEX routines that score hypotheses from elemental subsets by kernel
 densities and mean shift.
Depends: octave (>= 7.0.0)
EOF

{
  echo "robustfit >> Robust linear model fitting"
  echo "Estimators"
  printf ' %s\n' "${functions[@]}"
  echo "Elemental-subset routines"
  printf ' %s\n' "${routines[@]}"
} > "$package/INDEX"

licence=
for candidate in COPYING LICENSE LICENSE.md LICENSE.txt; do
  if [ -f "$root/$candidate" ]; then licence=$root/$candidate; break; fi
done
if [ -n "$licence" ]; then
  cp "$licence" "$package/COPYING"
else
  echo "No licence has been chosen for robustfit yet." > "$package/COPYING"
fi

mkdir -p "$out"
tar -C "$stage" -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
