#!/usr/bin/env bash
# Build fluidline with g++ and clang++, Debug and Release, with g++ -O3 -march=native, and with
# each vector path fixed (scalar, SSE2, AVX2, AVX-512: cmake -DFLUIDLINE_LANES=, with g++ and
# with clang++), each in its own build-cmp-<name> folder; run every example and golden input
# through each build, and fail if any output (standard output, standard error, exit status and
# the state split of --states, which leaves the report as it is) differs by a byte from that of
# the g++ Release build. A path this CPU lacks is left out, and said so.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-$(nproc)}

# name compiler build-type vector-path extra-release-flags
builds=(
    "gcc-release g++ Release automatic"
    "gcc-debug g++ Debug automatic"
    "clang-release clang++ Release automatic"
    "clang-debug clang++ Debug automatic"
    "gcc-native g++ Release automatic -O3 -march=native"
)
has() { grep -qw "$1" /proc/cpuinfo; }
for path in scalar sse2 avx2 avx512; do
    case $path in
    avx2) has avx2 || { echo "compare-builds: this CPU lacks AVX2, path avx2 left out"; continue; } ;;
    avx512) has avx512f || { echo "compare-builds: this CPU lacks AVX-512, path avx512 left out"; continue; } ;;
    esac
    builds+=("gcc-$path g++ Release $path" "clang-$path clang++ Release $path")
done
inputs=(examples/*.txt tests/regress/*.txt)

for b in "${builds[@]}"; do
    read -r name cxx type lanes flags <<<"$b"
    dir=build-cmp-$name
    extra=()
    [ -n "${flags:-}" ] && extra=(-DCMAKE_CXX_FLAGS_RELEASE="$flags")
    cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" \
        -DFLUIDLINE_LANES="$lanes" "${extra[@]}" >/dev/null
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
