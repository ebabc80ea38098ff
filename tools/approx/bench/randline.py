"""Random valid line descriptions for measuring fluidline-approx against the simulation.

Every machine's up and down times come from one fit family: exponential (sd = mean), Erlang
mixes (cv 0.35..0.9) or hyperexponential (cv 1.2..2.5, three moments of a balanced-means
fit); "mixed" draws the family per time. Rates, output factors and capacities vary per line.
"""

import random

FAMILIES = ("exponential", "erlang", "hyper", "mixed")


def moments(rng, mean, family):
    if family == "mixed":
        family = rng.choice(FAMILIES[:3])
    if family == "exponential":
        return mean, mean, 6 * mean**3
    if family == "erlang":
        cv = rng.uniform(0.35, 0.9)
    else:
        cv = rng.uniform(1.2, 2.5)
    sd = cv * mean
    # The third moment of a gamma law with this mean and sd: a usable fit in both families.
    cv2 = cv * cv
    return mean, sd, mean**3 * (1 + cv2) * (1 + 2 * cv2)


def describe(rng, n, family, seed=1, runlength=1e5, nrrun=10):
    """A line of n buffers (n + 1 machines); returns its description text."""
    equal = rng.random() < 0.3  # equal rates, the literature's homogeneous case
    yields = rng.random() < 0.3
    out = ["length %d" % n]
    for i in range(n + 1):
        up = rng.uniform(50, 500)
        down = up * rng.uniform(0.03, 0.25)
        um, us, u3 = moments(rng, up, family)
        dm, ds, d3 = moments(rng, down, family)
        vmax = 1.0 if equal else rng.uniform(0.8, 1.6)
        q = rng.uniform(0.9, 1.0) if yields else 1.0
        out.append(
            "machine %d uptimemean %.6g uptimesd %.6g uptimem3 %.6g downtimemean %.6g "
            "downtimesd %.6g downtimem3 %.6g ratemax %.6g q %.6g" % (i, um, us, u3, dm, ds, d3, vmax, q)
        )
    for b in range(1, n + 1):
        K = 0 if rng.random() < 0.1 else rng.uniform(1, 60)
        out.append("buffer %d capacity %.6g" % (b, K))
    out.append("seed %d runlength %g nrrun %d" % (seed, runlength, nrrun))
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    import sys

    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    sys.stdout.write(describe(rng, int(sys.argv[1]), sys.argv[2]))
