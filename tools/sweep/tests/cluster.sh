#!/usr/bin/env bash
# The cluster path end to end: fluidline-sweep --emit, GNU parallel over jobs.txt and through
# parallel.sh (files sent and returned by GNU parallel itself), --collect; and the Slurm script
# run by hand for every array task, several points to a task, in two slices through OFFSET.
# Each gathered table must equal the table of the same sweep run locally, byte for byte.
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
# The scripts name fluidline by its absolute path: it need not be on PATH.
fluidline=$(cd "$(dirname "$fluidline")" && pwd)/$(basename "$fluidline")
sets=(--set 'buffer[*].capacity=5,20,40' --set 'machine[1].downtime=erlang(2,20)' --set 'seed=1..2'
    --group-seeds)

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

grep -qF "$fluidline < p00001.txt > p00001.out 2> p00001.err" "$tmp/par/jobs.txt"

# parallel.sh: GNU parallel sends each description and brings back its report and messages.
"$sweep" "$base" "${sets[@]}" --emit "$tmp/sent" 2>/dev/null
[ "$(wc -l < "$tmp/sent/inputs.txt")" -eq 6 ]
(cd / && env PATH=/usr/bin:/bin bash "$tmp/sent/parallel.sh" -j 3)
"$sweep" --collect "$tmp/sent" --group-seeds -o "$tmp/sent.csv"
cmp "$tmp/local.csv" "$tmp/sent.csv"

# Four points to a task: two tasks, the second one short; run as two slices of one task each.
"$sweep" "$base" "${sets[@]}" --emit "$tmp/slurm" --per-task 4 2>/dev/null
grep -q '^#SBATCH --array=1-2$' "$tmp/slurm/slurm.sh"
grep -q '^#SBATCH --output=logs/task-%A_%a.log$' "$tmp/slurm/slurm.sh"
for line in '##SBATCH --time=' '##SBATCH --partition=' '##SBATCH --account=' '##SBATCH --mem='; do
    grep -q "^$line" "$tmp/slurm/slurm.sh" || { echo "slurm.sh lacks $line" >&2; exit 1; }
done
[ -d "$tmp/slurm/logs" ]
for offset in 0 1; do
    (cd / && env PATH=/usr/bin:/bin SLURM_SUBMIT_DIR="$tmp/slurm" SLURM_ARRAY_TASK_ID=1 \
        OFFSET=$offset bash "$tmp/slurm/slurm.sh")
done
"$sweep" --collect "$tmp/slurm" --group-seeds -o "$tmp/slurm.csv"
cmp "$tmp/local.csv" "$tmp/slurm.csv"

# By default a task holds minutes of work: these six short points make one task.
"$sweep" "$base" "${sets[@]}" --emit "$tmp/packed" 2>/dev/null
grep -q '^#SBATCH --array=1-1$' "$tmp/packed/slurm.sh"
# --fluidline names the program the scripts run; a point that fails does not stop its task's
# others, and the task ends with a failure status, saying which point.
"$sweep" "$base" "${sets[@]}" --emit "$tmp/named" --fluidline /opt/fl/bin/fluidline 2>/dev/null
grep -q '^fluidline=${FLUIDLINE:-/opt/fl/bin/fluidline}$' "$tmp/named/slurm.sh"
grep -q '^/opt/fl/bin/fluidline < p00006.txt' "$tmp/named/jobs.txt"
status=0
(cd "$tmp/named" && SLURM_ARRAY_TASK_ID=1 bash slurm.sh 2>"$tmp/named.err") || status=$?
[ "$status" -ne 0 ] || { echo "a task whose points fail ended with status 0" >&2; exit 1; }
[ "$(grep -c 'ended with status' "$tmp/named.err")" -eq 6 ]

# A folder that already holds something is refused.
status=0
"$sweep" "$base" --emit "$tmp/slurm" 2>"$tmp/refused.err" || status=$?
[ "$status" -eq 2 ] && grep -q 'exists and is not an empty folder' "$tmp/refused.err"
echo "emit, parallel, slurm.sh and collect agree with the local sweep"
