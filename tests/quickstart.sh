#!/usr/bin/env bash
# The README's quick start as written: the shell block after its "quick start" mark, line by
# line, in a scratch folder where build/ and examples/ are those of the tree; every command
# must succeed and every file it names must be written.
#   bash quickstart.sh <source folder> <build folder>
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "quickstart: $*"; exit 1; }

# The picture commands need gnuplot, which only CI is sure to have.
if ! command -v gnuplot >/dev/null && [ -z "${CI:-}" ]; then
    echo "quickstart: gnuplot is not installed"
    exit 77
fi

awk '/<!-- quick start:/ { mark = 1; next }
     mark && /^```sh$/ { inblock = 1; next }
     inblock && /^```$/ { exit }
     inblock { print }' "$src/README.md" > "$scratch/commands"
[ "$(wc -l < "$scratch/commands")" -ge 5 ] || fail "no quick start block found in README.md"

cd "$scratch"
ln -s "$src/examples" examples
ln -s "$build" build
while IFS= read -r cmd; do
    bash -euo pipefail -c "$cmd" > out 2> err || fail "failed: $cmd: $(head -3 err)"
    # Every file the command writes, by > or -o, is there and not empty.
    for f in $(printf '%s\n' "$cmd" | grep -oE '(> |-o )[^ ]+' | sed 's/^[>o-]* *//'); do
        [ -s "$f" ] || fail "$cmd did not write $f"
    done
done < commands
grep -q '^throughput ' out || fail "the last command printed no throughput"
