#!/usr/bin/env bash
# Run COUNT random lines (tests/reliability/random-lines.py, from SEED) through a reference
# fluidline and through each further one, and fail if any output (standard output, standard
# error and exit status) differs by a byte from the reference's. For comparing a change with
# the revision before it (say, build-bench/base-<rev>/build/fluidline after `make bench
# BASE=<rev>`) and the vector paths with one another (builds with -DFLUIDLINE_LANES=...).
#   tests/reliability/compare-random.sh COUNT SEED REFERENCE PROGRAM...
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: compare-random.sh COUNT SEED REFERENCE PROGRAM..." >&2; exit 2; }
count=$1 seed=$2 ref=$3
shift 3
for p in "$ref" "$@"; do
    [ -x "$p" ] || { echo "compare-random: $p is not an executable program" >&2; exit 2; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$(dirname "$0")/random-lines.py" "$count" "$dir" "$seed"
run() { # run <program> <input>: its output, error output and status
    local status=0
    "$1" < "$2" > "$dir/out" 2>&1 || status=$?
    cat "$dir/out"
    echo "exit status $status"
}
failed=0 refused=0
for f in "$dir"/r*.txt; do
    want=$(run "$ref" "$f")
    case $want in *"exit status 0") ;; *) refused=$((refused + 1)) ;; esac
    for p in "$@"; do
        if [ "$(run "$p" "$f")" != "$want" ]; then
            echo "compare-random: $p differs from $ref on line $(basename "$f") (seed $seed)"
            failed=1
        fi
    done
done
echo "compare-random: $count lines ($refused refused by the reference), $# programs:" \
    "$([ $failed = 0 ] && echo every output identical || echo OUTPUTS DIFFER)"
exit $failed
