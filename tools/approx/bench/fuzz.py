#!/usr/bin/env python3
"""fluidline-approx on valid lines far outside randline.py's range: every answer checked.

usage: fuzz.py APPROX_BIN [--count C] [--seed S] [--jobs J] [--maxn N] [--timeout T]
               [--keep DIR] [--kinds a,b,...]

Draws C lines (seeds S, S+1, ...) of N = 1..maxn buffers, each of one kind (KINDS below:
capacities 0, 1e-9, 1e9 or mixed; speeds 1e-3..1e3; yields down to 0.01; up and down means
1e-3..1e6; fixed times, cv 0.05..10, third moments at and beside the fits' bounds; nearly never
failing machines; identical machines; one very slow machine; machines down most of the time),
runs fluidline-approx --json on each and checks the answer:
- status 0 with a JSON document; or status 1/2 with one stderr line naming a machine or buffer
  (a refusal of what the method cannot take), counted apart;
- every figure finite, the fractions in [0, 1] and, per machine, maximum rate + down + starved
  + blocked <= 1; contents in [0, K];
- throughput >= 0 and, unless flagged, at most every machine's isolated bound vmax_m e_m
  q_m..q_N (e_m = MTTF/(MTTF+MTTR)), and each machine's fractions adding up to at most 1
  (fluidline-approx flags a line that breaks either);
- flagged exactly when there is a warning on stderr;
- an answer within T seconds (60 by default).
Prints a line per fault and a summary; exit status 1 if any fault was found. --keep DIR writes
each faulty line's description there (else nothing is left behind).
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
import time

TOL = 1e-9  # rounding allowed on fractions and contents
BOUNDTOL = 1e-6  # on the throughput's bound (fluidline-approx's own slack)
WHOLETOL = 1e-5  # on a machine's fractions adding up to the whole (the same, beyond the residual)


def gammam3(mean, cv):
    cv2 = cv * cv
    return mean**3 * (1 + cv2) * (1 + 2 * cv2)


def moments(rng, mean, style):
    """(mean, sd, m3) of one time in the given style"""
    if style == "exp":
        return mean, mean, 6 * mean**3
    if style == "fixed":
        return mean, 0.0, mean**3
    if style == "erlang":
        cv = rng.choice([0.05, 0.1, 0.3, 0.5, 1 / math.sqrt(2), 1 / math.sqrt(3), 0.9, 0.999999])
        return mean, cv * mean, gammam3(mean, cv)
    if style == "hyper":
        cv = rng.choice([1.000001, 1.2, 2, 4, 10, rng.uniform(1, 10)])
        return mean, cv * mean, gammam3(mean, cv)
    # At and beside the three-moment fit's bound mean*m3 = 1.5*m2^2 (below it the balanced fit).
    cv = rng.choice([1.5, 3, 10])
    sd = cv * mean
    m2 = sd * sd + mean * mean
    bound = 1.5 * m2 * m2 / mean
    f = rng.choice([1 - 1e-3, 1 - 1e-9, 1, 1 + 1e-9, 1 + 1e-6, 1 + 1e-3, 1.1, 100])
    return mean, sd, bound * f


STYLES = ("exp", "fixed", "erlang", "hyper", "bound")


def logu(rng, lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


def machine(rng, kind, i, n, base):
    """(upmean, upsd, upm3, downmean, downsd, downm3, vmax, q) of machine i"""
    style = rng.choice(STYLES)
    dstyle = style if rng.random() < 0.5 else rng.choice(STYLES)
    if kind == "identical":
        return base
    if kind == "means":
        up = logu(rng, 1e-3, 1e6)
        down = logu(rng, 1e-3, 1e6)
    elif kind == "mostlydown":
        up = logu(rng, 1, 100)
        down = up * logu(rng, 2, 1000)
    elif kind == "neverfail":
        up = rng.choice([1e9, 1e12, 1e15]) if rng.random() < 0.7 else logu(rng, 10, 1000)
        down = logu(rng, 1e-3, 10)
    else:
        up = logu(rng, 10, 1000)
        down = up * logu(rng, 0.01, 0.5)
    um, us, u3 = moments(rng, up, style)
    dm, ds, d3 = moments(rng, down, dstyle)
    if kind == "speeds":
        vmax = logu(rng, 1e-3, 1e3)
    elif kind == "slow" and i == base:
        vmax = 1e-3
    else:
        vmax = 1.0 if rng.random() < 0.5 else rng.uniform(0.5, 2)
    q = 1.0
    if kind == "yields":
        q = rng.choice([0.01, 0.1, 0.5, 0.99, 1.0, rng.uniform(0.01, 1)])
    return um, us, u3, dm, ds, d3, vmax, q


def capacity(rng, kind):
    if kind == "zero":
        return 0.0
    if kind == "tiny":
        return 1e-9
    if kind == "huge":
        return 1e9
    return rng.choice([0.0, 1e-9, 1e-3, 1, 30, 1e3, 1e9, rng.uniform(0, 100)])


KINDS = ("mixed", "zero", "tiny", "huge", "speeds", "yields", "means", "identical", "slow",
         "mostlydown", "neverfail")


def describe(seed, maxn, kinds):
    rng = random.Random(seed)
    kind = kinds[seed % len(kinds)]
    n = rng.choice([1, 1, 2, 3, 5, 10, 20, rng.randint(1, maxn), maxn])
    n = min(n, maxn)
    capkind = rng.choice(["mixed", "zero", "tiny", "huge"]) if kind in ("zero", "tiny", "huge") \
        else rng.choice(["mixed", "mixed", "mixed", "zero", "tiny", "huge"])
    if kind in ("zero", "tiny", "huge"):
        capkind = kind
    base = None
    if kind == "identical":
        base = machine(rng, "plain", 0, n, None)
    elif kind == "slow":
        base = rng.randint(0, n)
    ms = [machine(rng, kind, i, n, base) for i in range(n + 1)]
    ks = [capacity(rng, capkind) for _ in range(n)]
    out = ["length %d" % n]
    for i, m in enumerate(ms):
        out.append("machine %d uptimemean %.17g uptimesd %.17g uptimem3 %.17g downtimemean %.17g "
                   "downtimesd %.17g downtimem3 %.17g ratemax %.17g q %.17g" % ((i,) + tuple(m)))
    for b, k in enumerate(ks):
        out.append("buffer %d capacity %.17g" % (b + 1, k))
    out.append("seed 1 runlength 1000 nrrun 2")
    return kind, n, ms, ks, "\n".join(out) + "\n"


def check(prog, seed, maxn, kinds, timeout):
    """(seed, kind, n, outcome, faults, seconds); outcome 'answered', 'flagged' or 'refused'"""
    kind, n, ms, ks, text = describe(seed, maxn, kinds)
    faults = []
    t0 = time.perf_counter()
    try:
        r = subprocess.run([prog, "--json"], input=text, capture_output=True, text=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return seed, kind, n, "timeout", ["no answer in %g s" % timeout], timeout, text
    dt = time.perf_counter() - t0
    err = r.stderr.strip("\n").split("\n") if r.stderr else []
    if r.returncode != 0:
        if r.returncode < 0 or r.returncode > 3:
            faults.append("status %d: %s" % (r.returncode, r.stderr.strip()[:300]))
        elif len(err) != 1 or not re.search(r"(machine|buffer) \d+", err[0]) or r.stdout:
            faults.append("refusal not one line naming the item: %r" % r.stderr[:300])
        return seed, kind, n, "refused", faults, dt, (text if faults else err[0])
    try:
        doc = json.loads(r.stdout)
    except ValueError:
        return seed, kind, n, "answered", ["no JSON document"], dt, text
    if doc.get("nonfinite"):
        faults.append("non-finite figures: %s" % doc["nonfinite"][:5])
    fig = {}
    for row in doc["figures"]:
        v = row["value"]
        if v is None or not math.isfinite(v):
            faults.append("%s[%d] is %r" % (row["figure"], row["index"], v))
            continue
        fig[(row["figure"], row["index"])] = v
    for key in ("residual", "overlap", "overlapsum"):
        if doc.get(key) is None:
            faults.append("%s is not finite" % key)
    flagged = doc.get("flagged") == 1
    tp = fig.get(("throughput", 0))
    if tp is not None and tp < 0:
        faults.append("throughput %r < 0" % tp)
    if tp is not None and not flagged:
        for m, (um, _, _, dm, _, _, vmax, _) in enumerate(ms):
            bound = vmax * (um / (um + dm))
            for k in range(m, n + 1):
                bound *= ms[k][7]
            if tp > bound * (1 + BOUNDTOL):
                faults.append("throughput %.17g above machine %d's bound %.17g (by %.3g)"
                              % (tp, m, bound, tp / bound - 1))
                break
    for b in range(1, n + 1):
        c = fig.get(("meancontent", b))
        if c is not None and not 0 <= c <= ks[b - 1]:
            faults.append("meancontent[%d] %.17g outside [0, %.17g]" % (b, c, ks[b - 1]))
    for m in range(n + 1):
        fr = [fig.get((name, m)) for name in
              ("fractionmaxrate", "fractiondown", "fractionstarved", "fractionblocked")]
        if None in fr:
            continue
        for name, v in zip(("maxrate", "down", "starved", "blocked"), fr):
            if not (-TOL <= v <= 1 + TOL):
                faults.append("fraction%s[%d] %.17g outside [0, 1]" % (name, m, v))
        if not flagged and sum(fr) > 1 + WHOLETOL + doc.get("residual", 0):
            faults.append("machine %d's fractions add up to %.17g" % (m, sum(fr)))
    if flagged != bool(err):
        faults.append("flagged %r but stderr %r" % (doc.get("flagged"), r.stderr[:200]))
    return seed, kind, n, "flagged" if flagged else "answered", faults, dt, text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--maxn", type=int, default=99)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--keep")
    ap.add_argument("--kinds", default=",".join(KINDS))
    args = ap.parse_args()
    kinds = args.kinds.split(",")
    counts = {}
    nfault = 0
    slowest = (0, None)
    with cf.ThreadPoolExecutor(args.jobs) as pool:
        jobs = [pool.submit(check, args.program, s, args.maxn, kinds, args.timeout)
                for s in range(args.seed, args.seed + args.count)]
        for j in jobs:
            seed, kind, n, outcome, faults, dt, text = j.result()
            counts[outcome] = counts.get(outcome, 0) + 1
            if dt > slowest[0]:
                slowest = (dt, seed)
            if outcome == "refused" and not faults:
                print("seed %d (%s, N=%d): refused: %s" % (seed, kind, n, text))
            if faults:
                nfault += 1
                print("seed %d (%s, N=%d, %s): %s" % (seed, kind, n, outcome, "; ".join(faults)[:600]))
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    with open(os.path.join(args.keep, "fault-%d.txt" % seed), "w") as f:
                        f.write(text)
            sys.stdout.flush()
    print("%d lines: %s; %d with faults; slowest %.2f s (seed %s)"
          % (args.count, ", ".join("%s %d" % kv for kv in sorted(counts.items())), nfault,
             slowest[0], slowest[1]))
    return 1 if nfault else 0


if __name__ == "__main__":
    sys.exit(main())
