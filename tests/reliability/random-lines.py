#!/usr/bin/env python3
"""Write COUNT random line descriptions to OUTDIR (r0000.txt, ...), from SEED: every fit family
for the up and down times (exponential, fixed, mixed Erlang, hyperexponential on two and on
three moments, the three-moment boundary), 1 to 99 buffers with sizes around the vector
widths, capacities from 0 to 100, output factors from 0.9 to 1.1, 1 to 10 recorded runs, and
run lengths that keep each run short. Some descriptions are refused by the check, on purpose.

    tests/reliability/random-lines.py COUNT OUTDIR SEED
"""
import random
import sys


def moments(rnd, mean):
    kind = rnd.randrange(7)
    if kind == 0:  # exponential
        return mean, mean, 6 * mean**3
    if kind == 1:  # fixed
        return mean, 0, 0
    if kind == 2:  # mixed Erlang
        return mean, mean * rnd.choice([0.1, 0.14, 0.3, 0.5, 0.7, 0.99]), 0
    if kind == 3:  # hyperexponential, balanced means
        return mean, mean * rnd.uniform(1.1, 3), 0
    if kind == 4:  # hyperexponential on three moments
        sd = mean * rnd.uniform(1.1, 3)
        m2 = sd * sd + mean * mean
        return mean, sd, 1.5 * m2 * m2 / mean * rnd.uniform(1.0, 3)
    if kind == 5:  # the three-moment boundary
        sd = mean * 2.0
        m2 = sd * sd + mean * mean
        return mean, sd, 1.5 * m2 * m2 / mean
    return mean, mean * rnd.uniform(0.2, 1.0), 0


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: random-lines.py COUNT OUTDIR SEED")
    count, out, seed = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    rnd = random.Random(seed)
    sizes = [1, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 25, 31, 33, 40, 63, 64, 65, 98, 99]
    for n in range(count):
        N = rnd.choice(sizes)
        lines = ["length %d" % N]
        for i in range(N + 1):
            um, us, u3 = moments(rnd, rnd.uniform(20, 200))
            dm, ds, d3 = moments(rnd, rnd.uniform(2, 20))
            q = rnd.choice([1, 1, 1, 0.9, 0.95, 1.05, 1.1])
            lines.append(
                "machine %d uptimemean %.17g uptimesd %.17g uptimem3 %.17g downtimemean %.17g "
                "downtimesd %.17g downtimem3 %.17g ratemax %.17g q %.17g"
                % (i, um, us, u3, dm, ds, d3, rnd.uniform(0.8, 1.5), q))
        for j in range(1, N + 1):
            K = rnd.choice([0, 0.5, 1, 3, 10, 25, 100, rnd.uniform(0, 50)])
            lines.append("buffer %d capacity %.17g" % (j, K))
        lines.append("seed %d" % rnd.randrange(1, 100000))
        lines.append("runlength %g" % (rnd.choice([2e4, 5e4, 1e5]) / max(1, N / 4)))
        lines.append("nrrun %d" % rnd.choice([1, 3, 10]))
        with open("%s/r%04d.txt" % (out, n), "w") as f:
            f.write("\n".join(lines) + "\n")


main()
