"""sweep(): a line run over a grid of parameter changes, or over a list of points, on worker
processes, giving fluidline-sweep's table."""

import io
import numbers
import re
import warnings

import pandas as pd

from . import _core
from .line import Line, description_text
from .results import FluidlineWarning


_FAMILY = re.compile(r"\s*[a-z]+\s*\([^()]*\)\s*")


def _valuetext(v):
    """A value as the sweep's grammar reads it back exactly: a number, or a time by family
    ("exponential(50)", "erlang(2,50)") as it is."""
    if isinstance(v, str):
        if _FAMILY.fullmatch(v):
            return v.strip()
        raise ValueError(f"{v!r} is not a number or a time by family such as 'erlang(2,50)'")
    if isinstance(v, bool):
        raise ValueError(f"{v!r} is not a number")
    if isinstance(v, numbers.Integral):
        return str(int(v))
    if isinstance(v, numbers.Real):
        return repr(float(v))
    raise ValueError(f"{v!r} is not a number")


def _values(path, values):
    """VALUES of a PATH=VALUES setting: a text in the sweep's grammar as it is, or numbers."""
    if isinstance(values, str):
        return values
    if isinstance(values, numbers.Real) and not isinstance(values, bool):
        values = [values]
    try:
        items = list(values)
    except TypeError:
        message = f"{path}: expected numbers or a text of values, found {values!r}"
        raise ValueError(message) from None
    if not items:
        raise ValueError(f"{path}: no values")
    try:
        return ",".join(_valuetext(v) for v in items)
    except ValueError as e:
        raise ValueError(f"{path}: {e}") from None


def _seedvalues(seeds):
    if isinstance(seeds, numbers.Integral) and not isinstance(seeds, bool):
        if seeds < 1:
            raise ValueError(f"seeds: {seeds!r} replications is not a whole number >= 1")
        return list(range(1, int(seeds) + 1))
    return list(seeds)


def sweep(
    line,
    grid=None,
    *,
    points=None,
    seeds=None,
    jobs=None,
    group_seeds=None,
    exact=False,
    states=False,
):
    """Run a line (a Line, a description's path or its text) over parameter changes and
    return fluidline-sweep's table as a DataFrame, its CSV text in .attrs["csv"].

    grid     {PATH: VALUES}, or a list of points as for points: the cross product, the first path varying slowest, as the --set
             options of fluidline-sweep in that order. PATH is length, seed, runlength,
             nrrun, machine[I].FIELD, machine[*].FIELD, buffer[J].capacity or
             buffer[*].capacity, or machine[I].uptime / .downtime (the whole time, by
             family) or machine[I].uptime.mean / .downtime.mean (the mean, keeping the
             shape); VALUES a list of numbers (or of times by family, "exponential(50)",
             "fixed(5)", "erlang(2,50)", "meancv(50,0.5)", "moments(50,20,4e5)") or a text
             in the sweep's grammar ("1:10:1", "1..5", "2,4,8", "exponential(50),fixed(50)")
    points   instead of grid, a list of {PATH: value} with the same paths each
    seeds    replications: a number n (seeds 1..n) or a list of seeds, varying fastest
    jobs     worker processes at once (default: the processors this process may use)
    group_seeds  add a row per group of points that differ only in their seed (default: when
             seeds are given)
    exact    add the exact figures of two-machine points as exact.* columns, and for longer
             lines fluidline-approx's as approx.* columns
    states   add each point's state split, as fluidline-sweep --states: per machine i
             fractionslowedbyempty[i], fractionslowedbyfull[i], fractionstarved[i],
             fractionblocked[i], fractiondown[i], per buffer j fractionempty[j],
             fractionpartial[j], fractionfull[j] (each .mean, .stdev, .ci95), and bottleneck
             (the machine, or none)

    Bad settings or points raise ValueError with fluidline-sweep's message; failed points
    keep their row with status failed and a message, and give a FluidlineWarning."""
    base = line.to_text() if isinstance(line, Line) else description_text(line)
    if isinstance(grid, (list, tuple)) and points is None:
        grid, points = None, grid
    if grid is not None and points is not None:
        raise ValueError("a grid or a list of points, not both")
    if jobs is not None and (
        isinstance(jobs, bool) or not isinstance(jobs, numbers.Integral) or not 1 <= jobs <= 4096
    ):
        raise ValueError(f"jobs: {jobs!r}: expected a number of jobs from 1 to 4096")
    seedlist = None if seeds is None else _seedvalues(seeds)
    if seedlist is not None and not seedlist:
        raise ValueError("seeds: no seeds")
    settings, pointsettings = [], []
    if points is None:
        grid = dict(grid or {})
        if seedlist is not None:
            if "seed" in grid:
                raise ValueError("seed: set both in the grid and by seeds")
            grid["seed"] = seedlist
        settings = [f"{path}={_values(path, values)}" for path, values in grid.items()]
    else:
        points = list(points)
        if not points:
            raise ValueError("points: no points")
        paths = list(points[0])
        for k, p in enumerate(points, start=1):
            if set(p) != set(paths):
                raise ValueError(
                    f"point {k}: paths {sorted(p)}, not those of point 1, {sorted(paths)}"
                )
            if seedlist is not None and "seed" in p:
                raise ValueError(f"point {k}: seed set both in the point and by seeds")
        for p in points:
            one = [f"{path}={_valuetext(p[path])}" for path in paths]
            for s in seedlist if seedlist is not None else [None]:
                pointsettings.append(one + ([f"seed={_valuetext(s)}"] if s is not None else []))
    if group_seeds is None:
        group_seeds = seedlist is not None
    flags = (bool(group_seeds), bool(exact), bool(states))
    csv, failed = _core.sweep(base, settings, pointsettings, int(jobs or 0), *flags)
    # Every number as the table writes it, to the bit (pandas' default parser can be a unit in
    # the last place off).
    table = pd.read_csv(io.StringIO(csv), float_precision="round_trip")
    table.attrs["csv"] = csv
    if failed:
        runs = int((table["kind"] == "run").sum())
        message = f"fluidline-sweep: {failed} of {runs} points failed"
        warnings.warn(message, FluidlineWarning, stacklevel=2)
    return table
