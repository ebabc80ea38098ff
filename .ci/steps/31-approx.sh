#!/usr/bin/env bash
# fluidline-approx as a user runs it: every example from a file and from standard input gives
# the same figures, all finite, and status 0 (flagged ones too); --strict fails a flagged one
# with status 1; a refused input gives status 2.
set -euo pipefail
cd "$(dirname "$0")/../.."
approx="./${BUILD:-build}/fluidline-approx"

for example in examples/*.txt; do
    sa=0
    sb=0
    a=$("$approx" "$example" 2>/dev/null) || sa=$?
    b=$("$approx" < "$example" 2>/dev/null) || sb=$?
    [ "$a" = "$b" ] && [ "$sa" = "$sb" ] || { echo "31-approx: $example: file and standard input disagree"; exit 1; }
    [ "$sa" -eq 0 ] || { echo "31-approx: $example: status $sa"; exit 1; }
    ss=0
    "$approx" --strict "$example" >/dev/null 2>&1 || ss=$?
    if echo "$a" | grep -q '^flagged 1$'; then want=1; else want=0; fi
    [ "$ss" -eq "$want" ] || { echo "31-approx: $example: --strict gave status $ss, not $want"; exit 1; }
    if echo "$a" | grep -Eq ' (nan|inf|-inf)$'; then
        echo "31-approx: $example: a figure is not finite"; exit 1
    fi
done
status=0
echo "length 0" | "$approx" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "31-approx: a refused input gave status $status, not 2"; exit 1; }
echo "31-approx: ok"
