#!/usr/bin/env bash
# Build fluidline with g++ and clang++, Debug and Release, and with g++ -O3 -march=native, each
# in its own build-cmp-<name> folder; run every example and golden input through each build,
# and fail if any output (standard output, standard error, exit status and the state split of
# --states, which leaves the report as it is) differs by a byte from that of the g++ Release
# build.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-$(nproc)}

# name compiler build-type extra-release-flags
builds=(
    "gcc-release g++ Release"
    "gcc-debug g++ Debug"
    "clang-release clang++ Release"
    "clang-debug clang++ Debug"
    "gcc-native g++ Release -O3 -march=native"
)
inputs=(examples/*.txt tests/regress/*.txt)

for b in "${builds[@]}"; do
    read -r name cxx type flags <<<"$b"
    dir=build-cmp-$name
    extra=()
    [ -n "${flags:-}" ] && extra=(-DCMAKE_CXX_FLAGS_RELEASE="$flags")
    cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" "${extra[@]}" \
        >/dev/null
    cmake --build "$dir" -j "$jobs" --target fluidline >/dev/null
done

# The runs of every build and input, in parallel: each writes <dir>/cmp/<input>.out.
for b in "${builds[@]}"; do
    read -r name _ <<<"$b"
    rm -rf "build-cmp-$name/cmp"
    mkdir -p "build-cmp-$name/cmp"
    for f in "${inputs[@]}"; do
        printf '%s\0%s\0' "$name" "$f"
    done
done | xargs -0 -n 2 -P "$jobs" sh -c '
    out=build-cmp-$0/cmp/$(basename "$1").out
    status=0
    ./build-cmp-$0/fluidline --states "$out.states" < "$1" > "$out" 2> "$out.err" || status=$?
    cat "$out.err" >> "$out"
    echo "exit status $status" >> "$out"
    [ -f "$out.states" ] && cat "$out.states" >> "$out"
    rm -f "$out.err" "$out.states"'

failed=0
printf '%-40s' "input"
for b in "${builds[@]}"; do read -r name _ <<<"$b"; printf ' %-14s' "$name"; done
echo
for f in "${inputs[@]}"; do
    base=$(basename "$f")
    printf '%-40s' "$f"
    for b in "${builds[@]}"; do
        read -r name _ <<<"$b"
        if cmp -s "build-cmp-gcc-release/cmp/$base.out" "build-cmp-$name/cmp/$base.out"; then
            printf ' %-14s' "same"
        else
            printf ' %-14s' "DIFFERS"
            failed=1
        fi
    done
    echo
done
if [ "$failed" -ne 0 ]; then
    echo "compare-builds: outputs differ between builds (see build-cmp-*/cmp/)"
    exit 1
fi
echo "compare-builds: ${#inputs[@]} inputs, ${#builds[@]} builds, every output identical"
