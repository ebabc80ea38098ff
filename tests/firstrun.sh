#!/usr/bin/env bash
# `make run` as a user without root and without the optional packages meets it: in a scratch
# build folder, with GoogleTest, Google Benchmark, Eigen, nlohmann-json and pybind11 hidden from
# CMake, it builds the simulator alone, ends with the sample's figures on screen (the content
# distributions left out) and leaves the whole report, byte for byte the golden one.
#   bash firstrun.sh <source folder> <golden report of examples/sample.txt>
set -euo pipefail
src=$1
golden=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "firstrun: $*"; exit 1; }

# Not under CI's rule that every part must be built, nor under the calling make's job server.
unset CI MAKEFLAGS MFLAGS MAKELEVEL
hide=""
for p in GTest benchmark Eigen3 nlohmann_json pybind11 Python; do
    hide+=" -DCMAKE_DISABLE_FIND_PACKAGE_$p=ON"
done
build="$scratch/build"
make -C "$src" --no-print-directory run BUILD="$build" JOBS=4 CMAKEFLAGS="$hide" \
    > "$scratch/screen" 2> "$scratch/errors" || { cat "$scratch/errors"; fail "make run failed"; }

# Each part left out is named with the Debian package that brings it.
for deb in libgtest-dev libbenchmark-dev libeigen3-dev nlohmann-json3-dev pybind11-dev; do
    grep -q "^-- not built: .*$deb" "$scratch/errors" || fail "no line names the missing $deb"
done

# The simulator and nothing else was built.
built=$(cd "$build" && find . -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print)
[ "$built" = "./fluidline" ] || fail "built more than the simulator: $built"

# The whole report is the golden one; the screen ends with its figures and a pointer to it.
cmp -s "$build/sample.out" "$golden" || fail "$build/sample.out differs from $golden"
sed '/ content distribution$/,$d' "$golden" > "$scratch/figures"
n=$(wc -l < "$scratch/figures")
tail -n $((n + 1)) "$scratch/screen" | head -n "$n" | cmp -s - "$scratch/figures" ||
    fail "the screen does not end with the report's figures"
tail -n 1 "$scratch/screen" | grep -q "$build/sample.out" ||
    fail "the last line does not say where the whole report is"
[ "$n" -le 40 ] || fail "the figures take $n lines, more than a screen"
