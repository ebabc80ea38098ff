#!/usr/bin/env python3
"""The self-check's thresholds of fluidline-approx, derived again from its outputs on random lines.

    python3 tools/approx/bench/flagfit.py tune.json [more.json ...] [--budget 0.10] [--off 0.05]

Each file is a list of records {n, fam, k, text, sim: [throughput, stdev, meancontents], a:
fluidline-approx --json output or null}, as compare.py --records writes them; give it lines of
seeds apart from those the error tables are reported on (compare.py --seedbase), for example

    for s in 0 100000 200000 300000 400000; do python3 tools/approx/bench/compare.py build \
      --ns 2,3,5,10,20 --per 6 --runlength 2e6 --seedbase $s --records tune-$s.json; done

(make approx-flagfit does just that). A line is "off" when its throughput is more than --off
(5%) from the simulation's. Two of the flags are fitted:
the blocks' spread (residual > APPROX_RESIDUALMAX) and the machines' weighted starved x blocked
products (overlapsum > APPROX_OVERLAPSUMMAX); every other reason the program gives (sweeps that do
not settle, blocks that cannot be brought to conserve flow, an ill-conditioned block) is kept as it
is, and a line not answered counts as flagged.

The pair chosen leaves the fewest off lines unflagged, then the least error among the unflagged,
among the pairs that flag at most --budget (10%) of the lines; the residual's threshold is taken
from a grid of 0.01 steps and overlapsum's rounded up to two digits. It prints the pair, the same
figures for the constants now in approx.h, and how the flags trade against the misses around the
pair chosen.
"""

import argparse
import json
import math
import os
import re

# The warnings of the two fitted flags, by how they begin (approx.cpp writes them).
OURS = ("the blocks disagree", "the machines are often starved and blocked at once")


def rows(paths):
    out = []
    for path in paths:
        for r in json.load(open(path)):
            a = r["a"]
            if a is None:
                out.append(dict(err=math.inf, res=math.inf, osum=math.inf, other=True, n=r["n"]))
                continue
            tp = next(f["value"] for f in a["figures"] if f["figure"] == "throughput")
            sim = r["sim"][0]
            other = any(not f.startswith(OURS) for f in a["flags"])
            osum = a.get("overlapsum")
            if osum is None:
                raise SystemExit("%s: no overlapsum in the approximation's output" % path)
            res = a["residual"] if a["residual"] is not None else math.inf
            out.append(dict(err=(tp - sim) / sim, res=res, osum=osum, other=other, n=r["n"]))
    return out


def score(lines, R, t, off):
    """flagged, off lines left unflagged, worst unflagged |error|, flagged lines not off"""
    flagged = [x for x in lines if x["other"] or x["res"] > R or x["osum"] > t]
    left = [x for x in lines if not (x["other"] or x["res"] > R or x["osum"] > t)]
    missed = sum(abs(x["err"]) > off for x in left)
    worst = max([abs(x["err"]) for x in left] + [0])
    false = sum(abs(x["err"]) <= off for x in flagged)
    return len(flagged), missed, worst, false


def roundup(x):
    if x <= 0 or not math.isfinite(x):
        return x
    e = math.floor(math.log10(x)) - 1
    return round(math.ceil(x / 10**e - 1e-9) * 10**e, 12)


def fit(lines, budget, off):
    n = len(lines)
    best = None
    for i in range(5, 51):
        R = i / 100
        base = [x for x in lines if x["other"] or x["res"] > R]
        room = int(budget * n) - len(base)
        if room < 0:
            continue
        rest = sorted((x["osum"] for x in lines if x not in base), reverse=True)
        t = roundup(rest[room]) if room < len(rest) else 0.0
        while score(lines, R, t, off)[0] > budget * n:  # rounding kept it within the budget
            t = roundup(t * 1.01)
        f, m, w, fa = score(lines, R, t, off)
        key = (m, w, f)
        if best is None or key < best[0]:
            best = (key, R, t)
    return best[1], best[2]


def constants():
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "approx.h")
    text = open(header).read()
    get = lambda name: float(re.search(name + r"\s*=\s*([0-9.eE+-]+);", text).group(1))
    return get("APPROX_RESIDUALMAX"), get("APPROX_OVERLAPSUMMAX")


def describe(label, lines, R, t, off):
    f, m, w, fa = score(lines, R, t, off)
    print("%-9s residual > %-5g overlapsum > %-6g flagged %d of %d (%.1f%%, %d of them within "
          "%g%%), unflagged off by more than %g%%: %d, worst unflagged %.2f%%" % (
              label, R, t, f, len(lines), 100 * f / len(lines), fa, 100 * off, 100 * off, m,
              100 * w))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="+")
    ap.add_argument("--budget", type=float, default=0.10, help="most lines flagged (fraction)")
    ap.add_argument("--off", type=float, default=0.05, help="throughput error that counts as off")
    args = ap.parse_args()
    lines = rows(args.files)
    print("%d lines, %d off by more than %g%%, %d flagged for other reasons" % (
        len(lines), sum(abs(x["err"]) > args.off for x in lines), 100 * args.off,
        sum(x["other"] for x in lines)))
    R, t = fit(lines, args.budget, args.off)
    describe("fitted", lines, R, t, args.off)
    describe("approx.h", lines, *constants(), args.off)
    print("overlapsum threshold against flags and misses (residual > %g):" % R)
    for k in (0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 2.0):
        f, m, w, fa = score(lines, R, roundup(t * k), args.off)
        print("  %-6g flagged %3d (%4.1f%%)  missed %2d  worst %.2f%%" % (
            roundup(t * k), f, 100 * f / len(lines), m, 100 * w))


if __name__ == "__main__":
    main()
