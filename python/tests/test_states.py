"""simulate(..., states=True) and sweep(..., states=True) against the command-line programs: the
split's file byte for byte, its figures to the bit under fluidline-report's names, the per-run
values behind them, the bottleneck, and fluidline-sweep --states's table."""

import concurrent.futures
import io
import math

import numpy as np
import pandas as pd
import pytest
from conftest import EXAMPLES, FLUIDLINE, GOLDEN, GOLDEN_LINES, REPORT, ROOT, SWEEP, run

import fluidline
from fluidline.names import BUFFER_STATES, MACHINE_STATES, OUTPUT, column

SHORT = ROOT / "tools/sweep/tests/data/short.txt"


def _bits(x):
    return np.float64(x).tobytes()


def _program_split(text, scratch):
    """The report and the states file of fluidline --states on a description's text."""
    path = scratch / "states.json"
    status, out, err = run(FLUIDLINE, "--states", path, stdin=text.encode())
    assert status == 0, err
    split = path.read_text()
    path.unlink()
    return out.decode(), split


def _csvvalue(text):
    return math.nan if text in ("", "nan") else float(text)


def _digits6(x):
    """x as fluidline-report writes a half-width: to 6 significant digits."""
    return float(f"{x:.6g}")


@pytest.mark.parametrize("path", GOLDEN_LINES, ids=lambda p: p.stem)
def test_split_is_the_programs(path, scratch):
    """The report is the golden one with the split kept; the split's JSON is the file that
    fluidline --states writes; every figure of the tidy table is, to the bit and under the
    same name, the one fluidline-report --csv --states gives, fractionmaxrate the report's."""
    report, split = _program_split(path.read_text(), scratch)
    result = fluidline.simulate(path, states=True)
    assert result.report == report == (GOLDEN / f"{path.stem}.out").read_text()
    assert result.states_json == split

    (scratch / "r.out").write_text(report)
    (scratch / "s.json").write_text(split)
    status, csv, err = run(REPORT, "--csv", "--states", scratch / "s.json", scratch / "r.out")
    assert status == 0, err
    theirs = {}
    for row in csv.decode().splitlines()[1:]:
        section, index, mean, stdev, ci95 = row.split(",")
        theirs[section, index] = (_csvvalue(mean), _csvvalue(stdev), _csvvalue(ci95))

    n = result.line.length
    states = result.states
    assert len(states) == (n + 1) * (len(MACHINE_STATES) + 1) + n * len(BUFFER_STATES)
    # fluidline-report leaves out the split's fractionmaxrate: the report has it.
    names = (set(MACHINE_STATES) | set(BUFFER_STATES) | {OUTPUT}) - {"fractionmaxrate"}
    assert {k for k in theirs if k[0] in names} == {
        (r.figure, str(r.index)) for r in states.itertuples() if r.figure in names
    }
    for row in states.itertuples():
        key = (row.figure, str(row.index))
        if row.figure == "fractionmaxrate":
            # The same figure as the report's, to the bit.
            assert _bits(row.mean) == _bits(result.figure("fractionmaxrate", row.index)["mean"])
            continue
        assert [_bits(v) for v in (row.mean, row.stdev, _digits6(row.ci95))] == [
            _bits(v) for v in theirs[key]
        ], key

    bottleneck = result.bottleneck
    machine = math.nan if bottleneck.machine is None else float(bottleneck.machine)
    assert _bits(theirs["bottleneck", "0"][0]) == _bits(machine)
    arrows = bottleneck.arrows
    assert list(arrows["buffer"].unique()) == list(range(1, n + 1))
    for row in arrows[arrows["figure"] == "difference"].itertuples():
        ours = [_bits(v) for v in (row.mean, row.stdev, _digits6(row.ci95))]
        assert ours == [_bits(v) for v in theirs["arrowdifference", str(row.buffer)]]


@pytest.mark.parametrize("path", GOLDEN_LINES, ids=lambda p: p.stem)
def test_runs_give_the_split(path):
    """The per-run values, summed in run order, give each mean to the bit and, about it, each
    spread; a machine's states and a buffer's add up to 1 in every run; the time at maximum
    rate is the report's own per-run figure; each arrow's blockage and starvation are the
    states the rule names, run by run."""
    result = fluidline.simulate(path, states=True)
    runs, nrrun = result.state_runs, len(result.runs)
    assert list(runs.index) == list(range(1, nrrun + 1))
    for row in result.states.itertuples():
        x = runs[column(row.figure, row.index)].to_numpy()
        s = 0.0
        for v in x:
            s += v
        mean = s / nrrun
        assert _bits(row.mean) == _bits(mean), (row.figure, row.index)
        ss = 0.0
        for v in x:
            ss += (v - mean) * (v - mean)
        assert _bits(row.stdev) == _bits(math.sqrt(ss / nrrun)), (row.figure, row.index)

    n = result.line.length
    for i in range(n + 1):
        parts = runs[[column(s, i) for s in MACHINE_STATES]].sum(axis=1)
        assert np.allclose(parts, 1, rtol=0, atol=1e-9), i
        same = runs[column("fractionmaxrate", i)].to_numpy()
        assert same.tobytes() == result.runs[column("fractionmaxrate", i)].to_numpy().tobytes()
    for j in range(1, n + 1):
        parts = runs[[column(s, j) for s in BUFFER_STATES]].sum(axis=1)
        assert np.allclose(parts, 1, rtol=0, atol=1e-9), j

    arrows = result.bottleneck.arrows.set_index(["buffer", "figure"])

    def held(i, *states):
        return sum(runs[column(s, i)] for s in states)

    for j in range(1, n + 1):
        blockage = held(j - 1, "fractionblocked", "fractionslowedbyfull")
        starvation = held(j, "fractionstarved", "fractionslowedbyempty")
        for name, x in (("blockage", blockage), ("starvation", starvation)):
            assert arrows.loc[(j, name), "mean"] == pytest.approx(x.mean(), rel=1e-12, abs=1e-15)


# Lines where the answer is known, and the runs that show it.
BOTTLENECKS = [
    (EXAMPLES / "bottleneck.txt", {}, 2, "machine 2 limits the line"),
    (EXAMPLES / "sample.txt", {"nrrun": 1}, None, "no single machine limits the line: one run"),
]


@pytest.mark.parametrize("path,settings,machine,verdict", BOTTLENECKS)
def test_bottleneck(path, settings, machine, verdict, scratch):
    """The bottleneck and its verdict as the program's file gives them; with one run there are
    no intervals, so no arrow and no bottleneck."""
    result = fluidline.simulate(path, states=True, **settings)
    _, split = _program_split(result.line.to_text(), scratch)
    assert result.states_json == split
    assert result.bottleneck.machine == machine
    assert result.bottleneck.verdict.startswith(verdict)
    points = result.bottleneck.arrows.groupby("buffer")["points"].first()
    if machine is not None:
        # The arrows on either side point to it.
        assert machine == 0 or points[machine] == "downstream"
        assert machine == result.line.length or points[machine + 1] == "upstream"
    if settings.get("nrrun") == 1:
        assert result.states["ci95"].isna().all()
        assert (points == "unclear").all()


def test_plain_run_has_no_split(sample):
    """Without states there is no split, and the report is the same as with it."""
    plain = fluidline.simulate(sample)
    assert plain.states is None and plain.state_runs is None
    assert plain.bottleneck is None and plain.states_json is None
    assert plain.report == fluidline.simulate(sample, states=True).report


def test_runs_in_between_change_nothing(sample):
    """Runs of other lines, with and without the split, from several threads at once, leave
    each line's split as it is alone."""
    paths = GOLDEN_LINES * 2

    def split(k, states=True):
        return fluidline.simulate(paths[k], nrrun=2, states=states).states_json

    alone = {paths[k]: split(k) for k in range(len(GOLDEN_LINES))}
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        splits = list(pool.map(lambda k: split(k, states=k % 2 == 0), range(len(paths))))
    for k, (p, s) in enumerate(zip(paths, splits)):
        assert s == (alone[p] if k % 2 == 0 else None), p.stem


# (base, the Python call's arguments, fluidline-sweep's arguments)
SWEEPS = [
    (
        SHORT,
        dict(grid={"buffer[1].capacity": [0, 2.5, 20]}, seeds=3, jobs=4, states=True),
        ["--set", "buffer[1].capacity=0,2.5,20", "--set", "seed=1..3", "--group-seeds"]
        + ["--states", "-j", "4"],
    ),
    (
        EXAMPLES / "cascade.txt",
        dict(grid={"length": [1, 3], "runlength": [2e3]}, seeds=[5, 9], states=True, exact=True),
        ["--set", "length=1,3", "--set", "runlength=2e3", "--set", "seed=5,9"]
        + ["--group-seeds", "--states", "--exact"],
    ),
]


@pytest.mark.parametrize("base,kwargs,args", SWEEPS, ids=["capacity-seeds", "length-exact"])
def test_sweep_table_is_the_programs(base, kwargs, args):
    """The table with the split's columns, seeds rows and lines of several lengths is
    fluidline-sweep --states's, byte for byte."""
    status, out, err = run(SWEEP, base, *args)
    assert status == 0, err
    table = fluidline.sweep(base, **kwargs)
    assert table.attrs["csv"] == out.decode()
    pd.testing.assert_frame_equal(table, pd.read_csv(io.BytesIO(out)))


def test_sweep_rows_are_the_simulations_split():
    """A sweep's run row holds the split that simulate() gives for that point."""
    table = fluidline.sweep(SHORT, {"buffer[1].capacity": [0, 20]}, states=True, jobs=2)
    line = fluidline.read_line(SHORT)
    for k, capacity in enumerate([0, 20]):
        line.buffers[0].capacity = capacity
        result = fluidline.simulate(line, states=True)
        row = table.iloc[k]
        for s in result.states.itertuples():
            if s.figure in ("fractionmaxrate", OUTPUT):
                continue  # the report's own figure, and no column in the table
            name = column(s.figure, s.index)
            assert row[name + ".mean"] == s.mean and row[name + ".stdev"] == s.stdev, name
        expected = "none" if result.bottleneck.machine is None else str(result.bottleneck.machine)
        assert str(row["bottleneck"]) == expected
