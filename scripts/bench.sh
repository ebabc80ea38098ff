#!/usr/bin/env bash
# The benchmark table: every line in bench/lines/ run through the Release program, with the
# number of events the engine handles, the CPU time per event, the events per second and the
# peak memory (ru_maxrss of the process, as the kernel accounted it). With --base REV the same
# figures for revision REV, built the same way in its own work tree under build-bench/, the two
# programs run alternately, and the speed-up per line; the two outputs must be identical.
#   scripts/bench.sh [--base REV] [--reps N] [--lines "name ..."]
# Times are the least of N runs (user + system CPU seconds) and are printed as a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
base=""
reps=3
lines=""
while [ $# -gt 0 ]; do
    case $1 in
    --base) base=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    *) echo "bench: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$lines" ] || lines=$(cd bench/lines && ls *.txt | sed 's/\.txt$//')
out=${BENCHDIR:-build-bench}
jobs=$(nproc)
cmakeflags=(-DCMAKE_BUILD_TYPE=Release)

build() { # build <source dir> <build dir> <targets...>
    local src=$1 dir=$2
    shift 2
    cmake -S "$src" -B "$dir" "${cmakeflags[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs" --target "$@" >/dev/null
}

echo "bench: building the current tree in $out/current" >&2
build . "$out/current" fluidline eventcount benchrun
cur=$out/current/fluidline
run=$out/current/bench/benchrun

if [ -n "$base" ]; then
    rev=$(git rev-parse --verify "$base^{commit}")
    wt=$out/base-${rev:0:12}
    if [ ! -d "$wt" ]; then
        echo "bench: checking out $base (${rev:0:12}) in $wt" >&2
        git worktree add --detach "$wt" "$rev" >/dev/null 2>&1
    fi
    echo "bench: building $base in $wt/build" >&2
    build "$wt" "$wt/build" fluidline
    old=$wt/build/fluidline
fi

tmp=$out/runs
mkdir -p "$tmp"
declare -A events
for l in $lines; do
    events[$l]=$("$out/current/bench/eventcount" < "bench/lines/$l.txt")
done

# One run of <program> on <line>: sets cpu (user + system seconds) and peak (KiB).
measure() { # measure <program> <line> <output file>
    local r
    r=($("$run" "$1" "bench/lines/$2.txt" "$3"))
    [ "${r[9]}" = 0 ] || { echo "bench: $1 on $2: exit status ${r[9]}" >&2; exit 1; }
    cpu=$(awk -v u="${r[3]}" -v s="${r[5]}" 'BEGIN { printf "%.6f", u + s }')
    peak=${r[7]}
}
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

declare -A best rss obest orss
for ((n = 1; n <= reps; n++)); do
    for l in $lines; do
        if [ -n "$base" ]; then
            measure "$old" "$l" "$tmp/$l.base.out"
            if [ -z "${obest[$l]:-}" ] || less "$cpu" "${obest[$l]}"; then obest[$l]=$cpu; fi
            orss[$l]=$peak
        fi
        measure "$cur" "$l" "$tmp/$l.out"
        if [ -z "${best[$l]:-}" ] || less "$cpu" "${best[$l]}"; then best[$l]=$cpu; fi
        rss[$l]=$peak
    done
    echo "bench: pass $n of $reps done" >&2
done

commit=$(git describe --always --dirty)
echo "commit $commit${base:+, base $base ($(git rev-parse --short "$rev"))}; $(nproc) CPUs," \
    "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); $(${CXX:-c++} --version | head -1)"
echo
if [ -n "$base" ]; then
    echo "| line | events | ns/event | events/s | peak MiB | base ns/event | base events/s | base peak MiB | speed-up | output |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
else
    echo "| line | events | ns/event | events/s | peak MiB |"
    echo "|---|---:|---:|---:|---:|"
fi
status=0
for l in $lines; do
    e=${events[$l]}
    row=$(awk -v e="$e" -v s="${best[$l]}" -v m="${rss[$l]}" \
        'BEGIN { printf "%d | %.1f | %.3g | %.2f", e, s * 1e9 / e, e / s, m / 1024 }')
    if [ -n "$base" ]; then
        same=identical
        cmp -s "$tmp/$l.out" "$tmp/$l.base.out" || { same=DIFFERENT; status=1; }
        row="$row | $(awk -v e="$e" -v s="${obest[$l]}" -v m="${orss[$l]}" -v c="${best[$l]}" \
            'BEGIN { printf "%.1f | %.3g | %.2f | %.2fx", s * 1e9 / e, e / s, m / 1024, s / c }') | $same"
    fi
    echo "| $l | $row |"
done
exit $status
