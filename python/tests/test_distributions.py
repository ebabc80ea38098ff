"""The time helpers against exact theory: the moments they give, and the distribution the
simulator fits to them."""

import math

import pytest

import fluidline
from fluidline import _core


def fitmoments(f):
    """The first three raw moments of a fitted distribution, from its parameters."""
    if f["kind"] == "erlang":
        k, p, mu = f["k"], f["p"], f["mu"]

        def erl(n, r):  # the r-th raw moment of an Erlang time of n phases of rate mu
            return math.prod(range(n, n + r)) / mu**r

        return [p * erl(k - 1, r) + (1 - p) * erl(k, r) for r in (1, 2, 3)]
    p1, mu1, mu2 = f["p1"], f["mu1"], f["mu2"]
    return [math.factorial(r) * (p1 / mu1**r + (1 - p1) / mu2**r) for r in (1, 2, 3)]


def raw(m):
    return [m.mean, m.sd**2 + m.mean**2, m.m3]


CLOSED_FORM = [
    (fluidline.exponential(4), (4, 4, 6 * 64)),
    (fluidline.fixed(3), (3, 0, 27)),
    (fluidline.erlang(1, 2), (2, 2, 48)),
    (fluidline.erlang(4, 2), (2, 1, 2**3 * 5 * 6 / 16)),
    (fluidline.moments(5, 1, 200), (5, 1, 200)),
    (fluidline.meancv(3, 0), (3, 0, 27)),
    (fluidline.meancv(4, 1), (4, 4, 6 * 64)),
]


@pytest.mark.parametrize("m,expected", CLOSED_FORM, ids=[str(e) for _, e in CLOSED_FORM])
def test_closed_forms(m, expected):
    assert tuple(m) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("cv", [0.05, 0.3, 0.5, 1 / math.sqrt(3), 0.9, 1.0, 1.3, 2.0, 5.0])
def test_meancv_third_moment_is_the_fits(cv):
    """The fit of (mean, sd) has the given two moments, and meancv's m3 is its third; given
    that m3 the simulator draws the same distribution."""
    m = fluidline.meancv(2.5, cv)
    f = _core.fit(m.mean, m.sd, 0.0)
    assert fitmoments(f) == pytest.approx(raw(m), rel=1e-12)
    again = _core.fit(*m)
    assert fitmoments(again) == pytest.approx(raw(m), rel=1e-9)


@pytest.mark.parametrize("k", [1, 2, 3, 7, 40])
def test_erlang_is_fitted_as_erlang(k):
    """The simulator's fit of erlang(k) has the same three moments: it is Erlang(k) itself."""
    m = fluidline.erlang(k, 1.7)
    assert fitmoments(_core.fit(*m)) == pytest.approx(raw(m), rel=1e-12)


HELPER_ERRORS = [
    (lambda: fluidline.exponential(0), "mean: 0.0 is not a finite number > 0"),
    (lambda: fluidline.fixed(math.inf), "value: inf is not a finite number > 0"),
    (lambda: fluidline.erlang(0, 1), "k: 0 is not a whole number >= 1"),
    (lambda: fluidline.erlang(2.0, 1), "k: 2.0 is not a whole number >= 1"),
    (lambda: fluidline.meancv(1, -0.1), "cv: -0.1 is not a finite number >= 0"),
    (lambda: fluidline.moments(1, -1, 1), "sd: -1.0 is not a finite number >= 0"),
    (lambda: fluidline.moments(1, 1, math.nan), "m3: nan is not a finite number"),
]


@pytest.mark.parametrize("make,message", HELPER_ERRORS, ids=[m for _, m in HELPER_ERRORS])
def test_helper_refusals(make, message):
    with pytest.raises(ValueError) as e:
        make()
    assert str(e.value) == message
