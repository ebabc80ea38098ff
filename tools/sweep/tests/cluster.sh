#!/usr/bin/env bash
# The cluster path end to end: fluidline-sweep --emit, GNU parallel over jobs.txt, --collect;
# and the Slurm script run by hand for every array index, in two slices through OFFSET. Each
# gathered table must equal the table of the same sweep run locally, byte for byte.
# Usage: cluster.sh SWEEP FLUIDLINE BASE PARALLEL (PARALLEL empty when GNU parallel is missing)
set -euo pipefail
sweep=$1 fluidline=$2 base=$3 parallel=${4:-}
if [ -z "$parallel" ]; then
    if [ -n "${CI:-}" ]; then
        echo "GNU parallel (Debian package parallel) is missing" >&2
        exit 1
    fi
    echo "GNU parallel is not installed: skipped" >&2
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# jobs.txt and slurm.sh call fluidline by name, as on a cluster where it is installed.
export PATH="$(dirname "$fluidline"):$PATH"
sets=(--set 'buffer[*].capacity=5,20,40' --set 'seed=1..2' --group-seeds)

"$sweep" "$base" "${sets[@]}" -j 2 -o "$tmp/local.csv"

"$sweep" "$base" "${sets[@]}" --emit "$tmp/par" 2>"$tmp/emit.err"
[ "$(wc -l < "$tmp/par/jobs.txt")" -eq 6 ] || { echo "jobs.txt: expected 6 lines" >&2; exit 1; }
# Before anything ran, every point is a failed row and the status says so.
status=0
"$sweep" --collect "$tmp/par" -o "$tmp/early.csv" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || { echo "collect before the runs: status $status, expected 1" >&2; exit 1; }
grep -q 'p00001.out is missing' "$tmp/early.csv"
(cd "$tmp/par" && "$parallel" --will-cite -j 3 < jobs.txt)
"$sweep" --collect "$tmp/par" --group-seeds -o "$tmp/par.csv"
cmp "$tmp/local.csv" "$tmp/par.csv"
# The exact columns, added when collecting, as in the local sweep.
"$sweep" "$base" "${sets[@]}" --exact -j 2 -o "$tmp/localexact.csv"
"$sweep" --collect "$tmp/par" --group-seeds --exact -o "$tmp/parexact.csv"
cmp "$tmp/localexact.csv" "$tmp/parexact.csv"
grep -q 'exact.throughput' "$tmp/parexact.csv"

"$sweep" "$base" "${sets[@]}" --emit "$tmp/slurm" 2>/dev/null
grep -q '^#SBATCH --array=1-6$' "$tmp/slurm/slurm.sh"
for offset in 0 3; do
    for task in 1 2 3; do
        (cd / && SLURM_SUBMIT_DIR="$tmp/slurm" SLURM_ARRAY_TASK_ID=$task OFFSET=$offset \
            bash "$tmp/slurm/slurm.sh")
    done
done
"$sweep" --collect "$tmp/slurm" --group-seeds -o "$tmp/slurm.csv"
cmp "$tmp/local.csv" "$tmp/slurm.csv"

# A folder that already holds something is refused.
status=0
"$sweep" "$base" --emit "$tmp/slurm" 2>"$tmp/refused.err" || status=$?
[ "$status" -eq 2 ] && grep -q 'exists and is not an empty folder' "$tmp/refused.err"
echo "emit, parallel, slurm.sh and collect agree with the local sweep"
