"""Up and down times as the simulator takes them: a mean, a standard deviation and the third
moment about zero (the mean of the cube), from the distributions people know."""

import math
from typing import NamedTuple

from . import _core


class Moments(NamedTuple):
    """A time's mean, standard deviation and third moment about zero."""

    mean: float
    sd: float
    m3: float

    @property
    def cv(self):
        """The coefficient of variation, sd / mean."""
        return self.sd / self.mean


def _positive(name, x):
    x = float(x)
    if not (math.isfinite(x) and x > 0):
        raise ValueError(f"{name}: {x!r} is not a finite number > 0")
    return x


def exponential(mean):
    """An exponential time: sd = mean, m3 = 6 mean^3."""
    mean = _positive("mean", mean)
    return Moments(mean, mean, 6 * mean**3)


def fixed(value):
    """A time of exactly ``value``: sd = 0, m3 = value^3."""
    value = _positive("value", value)
    return Moments(value, 0.0, value**3)


def erlang(k, mean):
    """An Erlang time of k phases: sd = mean / sqrt(k), m3 = (k+1)(k+2) mean^3 / k^2."""
    if isinstance(k, bool) or not isinstance(k, int) or k < 1:
        raise ValueError(f"k: {k!r} is not a whole number >= 1")
    mean = _positive("mean", mean)
    return Moments(mean, mean / math.sqrt(k), (k + 1) * (k + 2) * mean**3 / (k * k))


def _erlang3(n, mu):
    """The third moment of an Erlang time of n phases of rate mu."""
    return n * (n + 1) * (n + 2) / mu**3


def meancv(mean, cv):
    """A time of the given mean and coefficient of variation, with the third moment of the
    distribution the simulator draws for those two: for cv <= 1 its mixture of Erlang times
    (which the third moment does not change), for cv > 1 its two-phase hyperexponential with
    balanced means; cv = 0 is a fixed time."""
    mean = _positive("mean", mean)
    cv = float(cv)
    if not (math.isfinite(cv) and cv >= 0):
        raise ValueError(f"cv: {cv!r} is not a finite number >= 0")
    sd = cv * mean
    if sd == 0:
        return Moments(mean, 0.0, mean**3)
    # A third moment of 0 is below what any three-moment fit admits: the simulator then fits
    # on the first two moments alone.
    f = _core.fit(mean, sd, 0.0)
    if f["kind"] == "erlang":
        k, p, mu = f["k"], f["p"], f["mu"]
        m3 = p * _erlang3(k - 1, mu) + (1 - p) * _erlang3(k, mu)
    elif f["kind"] == "hyperbal":
        p1, mu1, mu2 = f["p1"], f["mu1"], f["mu2"]
        m3 = 6 * (p1 / mu1**3 + (1 - p1) / mu2**3)
    else:
        raise ValueError(f"cv: the simulator has no two-moment fit for mean {mean!r}, cv {cv!r}")
    return Moments(mean, sd, m3)


def moments(mean, sd, m3):
    """A time given by its moments as they are: the mean, the standard deviation and the third
    moment about zero."""
    mean = _positive("mean", mean)
    sd, m3 = float(sd), float(m3)
    if not (math.isfinite(sd) and sd >= 0):
        raise ValueError(f"sd: {sd!r} is not a finite number >= 0")
    if not math.isfinite(m3):
        raise ValueError(f"m3: {m3!r} is not a finite number")
    return Moments(mean, sd, m3)
