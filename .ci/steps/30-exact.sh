#!/usr/bin/env bash
# fluidline-exact as a user runs it: the sample line from a file and from standard input give
# the same figures, every figure is finite, and a three-machine line is refused with status 2.
set -euo pipefail
cd "$(dirname "$0")/../.."
exact="./${BUILD:-build}/fluidline-exact"

a=$("$exact" examples/sample.txt)
b=$("$exact" < examples/sample.txt)
[ "$a" = "$b" ] || { echo "30-exact: file and standard input disagree"; exit 1; }
[ "$(echo "$a" | wc -l)" -eq 16 ] || { echo "30-exact: expected 16 figures"; exit 1; }
if echo "$a" | grep -Eq ' (nan|inf|-inf)$'; then
    echo "30-exact: a figure is not finite"; exit 1
fi
status=0
"$exact" examples/bottleneck.txt 2>/dev/null >/dev/null || status=$?
[ "$status" -eq 2 ] || { echo "30-exact: a three-machine line gave status $status, not 2"; exit 1; }
echo "30-exact: ok"
