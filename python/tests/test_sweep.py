"""sweep() against fluidline-sweep: the same table, byte for byte, and the same refusals."""

import io
import os
import signal
import threading
import warnings

import pandas as pd
import pytest
from conftest import EXAMPLES, ROOT, SWEEP, run

import fluidline

SHORT = ROOT / "tools/sweep/tests/data/short.txt"

# (base, the Python call's arguments, fluidline-sweep's arguments)
CASES = [
    (
        SHORT,
        dict(grid={"buffer[1].capacity": [1, 2.5, 10]}, seeds=3, exact=True, jobs=4),
        ["--set", "buffer[1].capacity=1,2.5,10", "--set", "seed=1..3"]
        + ["--group-seeds", "--exact", "-j", "4"],
    ),
    (
        SHORT,
        dict(grid={"machine[*].ratemax": "1:1.4:0.2", "nrrun": [2, 3]}, jobs=1),
        ["--set", "machine[*].ratemax=1:1.4:0.2", "--set", "nrrun=2,3", "-j", "1"],
    ),
    (
        SHORT,
        dict(
            grid={
                "machine[1].uptime": ["exponential(200)", "erlang(2, 200)", "meancv(200,2)"],
                "machine[0].uptime.mean": "50,400",
            },
            jobs=3,
        ),
        ["--set", "machine[1].uptime=exponential(200),erlang(2,200),meancv(200,2)"]
        + ["--set", "machine[0].uptime.mean=50,400", "-j", "3"],
    ),
    (
        EXAMPLES / "cascade.txt",
        dict(grid={"length": [1, 2, 3], "runlength": [2e3]}, seeds=[5, 9], group_seeds=False),
        ["--set", "length=1..3", "--set", "runlength=2e3", "--set", "seed=5,9"],
    ),
    (
        EXAMPLES / "cascade.txt",
        dict(grid={"length": [1, 3], "runlength": [2e3]}, seeds=2, exact=True),
        ["--set", "length=1,3", "--set", "runlength=2e3", "--set", "seed=1..2"]
        + ["--group-seeds", "--exact"],
    ),
]


@pytest.mark.parametrize(
    "base,kwargs,args",
    CASES,
    ids=["capacity-seeds-exact", "ratemax-nrrun", "families", "length", "length-exact-approx"],
)
def test_table_is_the_programs(base, kwargs, args):
    status, out, err = run(SWEEP, base, *args)
    assert status == 0, err
    table = fluidline.sweep(base, **kwargs)
    assert table.attrs["csv"] == out.decode()
    pd.testing.assert_frame_equal(table, pd.read_csv(io.BytesIO(out)))


def test_points_give_the_grids_table():
    """Points listing a cross product in its order give the grid's table."""
    grid = fluidline.sweep(SHORT, {"buffer[1].capacity": [1, 4], "machine[0].q": [1, 0.9]}, seeds=2)
    points = [
        {"buffer[1].capacity": k, "machine[0].q": q}
        for k in (1, 4)
        for q in (1, 0.9)
    ]
    listed = fluidline.sweep(fluidline.read_line(SHORT), points=points, seeds=2, jobs=3)
    assert listed.attrs["csv"] == grid.attrs["csv"]
    assert fluidline.sweep(SHORT, points, seeds=2).attrs["csv"] == grid.attrs["csv"]


def test_points_take_times_by_family():
    """A point's time by family is one value, as in a grid; a list in its place is refused."""
    times = ["erlang(2,200)", "fixed(200)"]
    grid = fluidline.sweep(SHORT, {"machine[1].uptime": times})
    listed = fluidline.sweep(SHORT, points=[{"machine[1].uptime": t} for t in times])
    assert listed.attrs["csv"] == grid.attrs["csv"]
    assert list(grid["machine[1].uptime"]) == times
    with pytest.raises(ValueError, match="not a number or a time by family"):
        fluidline.sweep(SHORT, points=[{"machine[1].uptime": "fixed(1),fixed(2)"}])


# Settings fluidline-sweep refuses, with the message it gives.
REFUSED = [
    {"buffer[2].capacity": [1]},
    {"machine[1].speed": [1]},
    {"buffer[1].capacity": [-1, 2]},
    {"nrrun": "1..x"},
    {"machine[1].uptime": ["erlang(2.5,10)"]},
]


@pytest.mark.parametrize("grid", REFUSED, ids=[str(g) for g in REFUSED])
def test_refusals_are_the_programs(grid):
    args = []
    for path, v in grid.items():
        args += ["--set", f"{path}={v if isinstance(v, str) else ','.join(map(str, v))}"]
    status, _, err = run(SWEEP, SHORT, *args)
    assert status == 2
    with pytest.raises(ValueError) as e:
        fluidline.sweep(SHORT, grid)
    assert str(e.value) == err.decode().rstrip("\n")


def test_point_refusal_names_its_point():
    points = [{"buffer[1].capacity": 2}, {"buffer[1].capacity": -3}]
    expected = r"^fluidline-sweep: point 2 \(buffer\[1\]\.capacity=-3\): "
    with pytest.raises(ValueError, match=expected):
        fluidline.sweep(SHORT, points=points)
    with pytest.raises(ValueError, match="^point 2: paths"):
        fluidline.sweep(SHORT, points=[{"seed": 1}, {"nrrun": 2}])


def test_workers_change_nothing():
    """However the points fall to the workers, the table is the same; no failure, no warning."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        grid = {"seed": "1..40", "runlength": [500]}
        tables = [fluidline.sweep(SHORT, grid, jobs=j).attrs["csv"] for j in (1, 3, 16)]
    assert tables[0] == tables[1] == tables[2]
    assert tables[0].count("\nrun,") == 40 and ",failed," not in tables[0]


def children():
    """The processes this one has started and not reaped."""
    found = []
    for task in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{task}/children") as f:
            found += f.read().split()
    return found


def test_interrupt_ends_the_workers():
    """Ctrl-C during a long sweep raises KeyboardInterrupt and leaves no worker behind."""
    assert children() == []
    timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            fluidline.sweep(SHORT, {"seed": "1..20000"}, jobs=4)
    finally:
        timer.cancel()
    assert children() == []
