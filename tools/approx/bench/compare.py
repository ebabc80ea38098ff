#!/usr/bin/env python3
"""fluidline-approx against long simulations on random lines: the error table by N and family.

usage: compare.py BUILD_DIR [--jobs J] [--per P] [--ns 2,3,5,10,20,40,99] [--runlength R]
                  [--families exponential,erlang,hyper,mixed] [--seedbase S] [--program PATH]

For every N and fit family, P random lines (randline.py, fixed seeds) are solved by
fluidline-approx (a line it cannot answer in 120 s counts as failed) and simulated by fluidline (nrrun 10); prints one row per line on stderr and
the table (markdown) on stdout. Temporary files live in a folder of their own, removed after.
"""

import argparse
import concurrent.futures as cf
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import randline  # noqa: E402


def simulate(fluidline, text):
    out = subprocess.run([fluidline], input=text, capture_output=True, text=True, check=True).stdout
    tp = re.search(r"^throughput\s+(\S+)\s+stdev (\S+)", out, re.M)
    means = [float(m.group(1)) for m in re.finditer(r"^mean content buffer \d+\s+(\S+)", out, re.M)]
    return float(tp.group(1)), float(tp.group(2)), means


def approx(prog, path):
    t0 = time.perf_counter()
    try:
        r = subprocess.run([prog, path], capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None
    dt = time.perf_counter() - t0
    if r.returncode != 0:
        return None
    fig = dict(l.split() for l in r.stdout.splitlines())
    return fig, fig["flagged"] == "1", dt


def one(args, n, family, k, tmp):
    rng = random.Random(args.seedbase + 1000 * n + 10 * randline.FAMILIES.index(family) + k)
    text = randline.describe(rng, n, family, seed=k + 1, runlength=args.runlength, nrrun=10)
    path = os.path.join(tmp, "line-%d-%s-%d.txt" % (n, family, k))
    with open(path, "w") as f:
        f.write(text)
    caps = [float(m) for m in re.findall(r"capacity (\S+)", text)]
    a = approx(args.program or os.path.join(args.build, "fluidline-approx"), path)
    tp, sd, means = simulate(os.path.join(args.build, "fluidline"), text)
    os.remove(path)
    if a is None:
        return dict(n=n, family=family, k=k, failed=True)
    fig, flagged, dt = a
    atp = float(fig["throughput"])
    cerr = 0.0
    for b, K in enumerate(caps, start=1):
        if K > 0:
            cerr = max(cerr, abs(float(fig["meancontent%d" % b]) - means[b - 1]) / K)
    return dict(n=n, family=family, k=k, failed=False, flagged=flagged, tperr=(atp - tp) / tp,
                se=sd / math.sqrt(9) / tp, cerr=cerr, time=dt, residual=float(fig["residual"]),
                overlap=float(fig["overlap"]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--per", type=int, default=6)
    ap.add_argument("--ns", default="2,3,5,10,20,40,99")
    ap.add_argument("--runlength", type=float, default=1e6)
    ap.add_argument("--families", default=",".join(randline.FAMILIES))
    ap.add_argument("--seedbase", type=int, default=0, help="offset of the lines' seeds")
    ap.add_argument("--program", help="the fluidline-approx to measure (default: BUILD_DIR's)")
    args = ap.parse_args()
    ns = [int(x) for x in args.ns.split(",")]
    fams = tuple(args.families.split(","))
    rows = []
    with tempfile.TemporaryDirectory(prefix="approx-compare-") as tmp:
        with cf.ThreadPoolExecutor(args.jobs) as ex:
            futs = [ex.submit(one, args, n, fam, k, tmp) for n in ns for fam in fams
                    for k in range(args.per)]
            for f in cf.as_completed(futs):
                r = f.result()
                rows.append(r)
                print(r, file=sys.stderr, flush=True)
    print("| N | family | lines | flagged | TP within 2% | worst TP error, unflagged | "
          "worst TP error, all | worst content error / K | sim SE (median) | approx time (median) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n in ns:
        for fam in fams + ("all",):
            rs = [r for r in rows if r["n"] == n and (fam == "all" or r["family"] == fam)]
            ok = [r for r in rs if not r["failed"]]
            if not rs:
                continue
            un = [r for r in ok if not r["flagged"]]
            within = sum(abs(r["tperr"]) <= 0.02 for r in ok)
            worstu = max((abs(r["tperr"]) for r in un), default=float("nan"))
            worst = max((abs(r["tperr"]) for r in ok), default=float("nan"))
            cw = max((r["cerr"] for r in ok), default=float("nan"))
            se = sorted(r["se"] for r in ok)[len(ok) // 2] if ok else float("nan")
            tm = sorted(r["time"] for r in ok)[len(ok) // 2] if ok else float("nan")
            print("| %d | %s | %d | %d | %d | %.2f%% | %.2f%% | %.3f | %.2f%% | %.1f ms |" % (
                n, fam, len(rs), sum(r["flagged"] for r in ok) + len(rs) - len(ok), within,
                100 * worstu, 100 * worst, cw, 100 * se, 1000 * tm))


if __name__ == "__main__":
    main()
