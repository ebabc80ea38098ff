#!/usr/bin/env bash
# Regenerate the expected outputs of the golden tests on purpose, after a change that is meant
# to alter the report. Review the diff (git diff tests/golden) before committing it.
#   scripts/regen-golden.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
prog=${1:-build}/fluidline
[ -x "$prog" ] || { echo "regen-golden: build first (make build): no $prog" >&2; exit 2; }
for input in examples/*.txt tests/regress/*.txt; do
    name=$(basename "$input" .txt)
    "$prog" < "$input" > "tests/golden/$name.out" || echo "regen-golden: $input exited $?" >&2
done
git status --short tests/golden
