#!/usr/bin/env python3
"""fluidline-approx against long simulations on random lines: the error table by N and family.

usage: compare.py BUILD_DIR [--jobs J] [--per P] [--ns 2,3,5,10,20,40,99] [--runlength R]
                  [--families exponential,erlang,hyper,mixed] [--seedbase S] [--program PATH]
                  [--records FILE]

For every N and fit family, P random lines (randline.py, fixed seeds) are solved by
fluidline-approx (a line it cannot answer in 120 s counts as failed) and simulated by fluidline (nrrun 10); prints one row per line on stderr and
the table (markdown) on stdout. Temporary files live in a folder of their own, removed after.
--records writes every line as a JSON record {n, fam, k, text, sim: [throughput, stdev, mean
contents], a: fluidline-approx --json, null when not answered}, what flagfit.py reads.
"""

import argparse
import concurrent.futures as cf
import json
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
    """fluidline-approx --json's document, with the time it took as "time"; None if it failed"""
    t0 = time.perf_counter()
    try:
        r = subprocess.run([prog, "--json", path], capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None
    dt = time.perf_counter() - t0
    if r.returncode != 0:
        return None
    doc = json.loads(r.stdout)
    doc["time"] = dt
    return doc


def one(args, n, family, k, tmp):
    rng = random.Random(args.seedbase + 1000 * n + 10 * randline.FAMILIES.index(family) + k)
    text = randline.describe(rng, n, family, seed=k + 1, runlength=args.runlength, nrrun=10)
    path = os.path.join(tmp, "line-%d-%s-%d.txt" % (n, family, k))
    with open(path, "w") as f:
        f.write(text)
    caps = [float(m) for m in re.findall(r"capacity (\S+)", text)]
    doc = approx(args.program or os.path.join(args.build, "fluidline-approx"), path)
    tp, sd, means = simulate(os.path.join(args.build, "fluidline"), text)
    os.remove(path)
    record = dict(n=n, fam=family, k=k, text=text, sim=[tp, sd, means], a=doc)
    if doc is None:
        return dict(n=n, family=family, k=k, failed=True, record=record)
    fig = {(f["figure"], f["index"]): f["value"] for f in doc["figures"]}
    atp = fig[("throughput", 0)]
    cerr = 0.0
    for b, K in enumerate(caps, start=1):
        if K > 0:
            cerr = max(cerr, abs(fig[("meancontent", b)] - means[b - 1]) / K)
    return dict(n=n, family=family, k=k, failed=False, flagged=bool(doc["flagged"]),
                tperr=(atp - tp) / tp, se=sd / math.sqrt(9) / tp, cerr=cerr, time=doc["time"],
                residual=doc["residual"], overlapsum=doc["overlapsum"], record=record)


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
    ap.add_argument("--records", help="write every line's record (JSON) to this file")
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
                print({k: v for k, v in r.items() if k != "record"}, file=sys.stderr, flush=True)
    if args.records:
        order = {(n, fam, k): i for i, (n, fam, k) in enumerate(
            (n, fam, k) for n in ns for fam in fams for k in range(args.per))}
        rows.sort(key=lambda r: order[(r["n"], r["family"], r["k"])])
        with open(args.records, "w") as f:
            json.dump([r["record"] for r in rows], f)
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
