#!/usr/bin/env bash
# The companion programs as a user gets them: install the programs and their manual pages
# into a scratch prefix, then go from a description to JSON, CSV and pictures, and from a
# sweep to its picture, with the installed programs. gnuplot must be there (the picture tests
# of make test need it too).
set -euo pipefail
cd "$(dirname "$0")/../.."

command -v gnuplot >/dev/null || { echo "20-report: gnuplot is not installed"; exit 1; }

prefix=$(mktemp -d)
out=$(mktemp -d)
trap 'rm -rf "$prefix" "$out"' EXIT

make install BUILD="${BUILD:-build}" PREFIX="$prefix" >/dev/null
for f in bin/fluidline bin/fluidline-report bin/fluidline-plot bin/fluidline-sweep \
         bin/fluidline-exact bin/fluidline-approx share/man/man1/fluidline.1 \
         share/man/man1/fluidline-report.1 share/man/man1/fluidline-approx.1 \
         share/man/man1/fluidline-plot.1 share/man/man1/fluidline-exact.1 \
         share/man/man1/fluidline-sweep.1 share/doc/fluidline/README.md \
         share/doc/fluidline/examples/sample.txt; do
    [ -e "$prefix/$f" ] || { echo "20-report: make install did not install $f"; exit 1; }
done

# The manual pages render without warnings, where man is installed.
if command -v man >/dev/null; then
    for page in "$prefix"/share/man/man1/*.1; do
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
        [ -z "$warnings" ] || { echo "20-report: $page: $warnings"; exit 1; }
    done
fi

bin="$prefix/bin"
for example in examples/*.txt; do
    name=$(basename "$example" .txt)
    "$bin/fluidline" < "$example" > "$out/$name.out"
    "$bin/fluidline-report" "$out/$name.out" > "$out/$name.json"
    "$bin/fluidline-report" --csv < "$out/$name.out" > "$out/$name.csv"
    "$bin/fluidline-plot" -o "$out/$name.png" "$out/$name.out"
    "$bin/fluidline-plot" -o "$out/$name.svg" "$out/$name.json"
    head -c 8 "$out/$name.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' ||
        { echo "20-report: $name.png is not a PNG"; exit 1; }
    grep -q '<svg' "$out/$name.svg" || { echo "20-report: $name.svg is not an SVG"; exit 1; }
done

# The two commands of the README.
"$bin/fluidline" < examples/sample.txt | "$bin/fluidline-report" > "$out/sample2.json"
"$bin/fluidline" < examples/sample.txt | "$bin/fluidline-plot" -o "$out/sample2.png"
cmp -s "$out/sample.json" "$out/sample2.json" || { echo "20-report: JSON differs"; exit 1; }

# The README's buffer-size study with the installed programs, smaller: the sweep finds the
# installed fluidline next to it, its table plots.
"$bin/fluidline-sweep" examples/sample.txt --set 'buffer[1].capacity=5,20' --set seed=1..3 \
    --group-seeds --exact -o "$out/buffers.csv"
[ "$(grep -c '^seeds,' "$out/buffers.csv")" -eq 2 ] || { echo "20-report: sweep table"; exit 1; }
"$bin/fluidline-plot" --sweep "$out/buffers.csv" --x 'buffer[1].capacity' --y throughput \
    -o "$out/buffers.png"
head -c 8 "$out/buffers.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' ||
    { echo "20-report: buffers.png is not a PNG"; exit 1; }

# A refused report: status 2 and one line.
set +e
printf 'level of buffer 2 is 1e+06: infeasible' | "$bin/fluidline-report" 2> "$out/err"
status=$?
set -e
[ "$status" -eq 2 ] && [ "$(wc -l < "$out/err")" -eq 1 ] ||
    { echo "20-report: a consistency-failure message was not refused"; exit 1; }
echo "20-report: install and companion programs ok"
