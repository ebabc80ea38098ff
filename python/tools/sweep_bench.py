"""The sweep of `make sweep-perf` from Python: POINTS short points (seeds 1..POINTS of
tools/sweep/tests/data/short.txt) with JOBS worker processes, REPEAT times in one process. With
REPEAT > 1 it prints each call's wall-clock time and the median; the first call is the
interpreter's first, the others find everything loaded.

    python3 sweep_bench.py POINTS JOBS [REPEAT]
"""

import pathlib
import statistics
import sys
import time

import fluidline

BASE = pathlib.Path(__file__).resolve().parents[2] / "tools/sweep/tests/data/short.txt"


def main(points, jobs, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        table = fluidline.sweep(BASE, {"seed": f"1..{points}"}, jobs=jobs)
        times.append(time.perf_counter() - start)
        if len(table) != points or (table["status"] != "ok").any():
            print("sweep_bench: the sweep did not run every point", file=sys.stderr)
            return 1
    if repeat > 1:
        each = " ".join(f"{t * 1000:.1f}" for t in times)
        print(f"{each} ms; median {statistics.median(times) * 1000:.1f} ms")
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print("usage: sweep_bench.py POINTS JOBS [REPEAT]", file=sys.stderr)
        sys.exit(2)
    repeat = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    sys.exit(main(int(sys.argv[1]), int(sys.argv[2]), repeat))
