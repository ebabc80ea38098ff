"""simulate() against the command-line program: the report byte for byte, the figures to the
bit, refusals with the program's lines, warnings, and the engine's consistency failure."""

import concurrent.futures
import math
import warnings

import numpy as np
import pandas as pd
import pytest
from conftest import FLUIDLINE, GOLDEN, GOLDEN_LINES, REPORT, run

import fluidline
from fluidline import _core
from fluidline import FluidlineWarning


@pytest.mark.parametrize("path", GOLDEN_LINES, ids=lambda p: p.stem)
def test_report_is_the_programs(path):
    """The report text equals the program's output and the golden file; the per-run values,
    summed in run order as the report does, give the figures to the bit; the distributions
    printed from the counts are the report's last section."""
    status, out, _ = run(FLUIDLINE, stdin=path.read_bytes())
    assert status == 0
    result = fluidline.simulate(path)
    assert result.report.encode() == out
    assert result.report == (GOLDEN / f"{path.stem}.out").read_text()

    nrrun = len(result.runs)
    for row in result.figures.itertuples():
        if row.figure == "meanflowtime":
            continue
        name = fluidline.names.column(row.figure, row.index)
        s1 = s2 = 0.0
        for x in result.runs[name]:
            s1 += x
            s2 += x * x
        mean = s1 / nrrun
        assert _bits(row.mean) == _bits(mean), name
        d = s2 / nrrun - mean * mean
        assert _bits(row.stdev) == _bits(math.sqrt(0.0 if d < 0 else d)), name

    lines = []
    for j in range(result.line.length):
        lines.append(f"buffer {j + 1} content distribution")
        lines += [f"{e:g}, {f:g}" for e, f in zip(result.edges[j, :-1], result.fractions[j])]
        assert result.counts[j].sum() == result.nrsample
        assert result.edges[j, -1] == result.line.buffers[j].capacity
    histo = "\n".join(lines) + "\n"
    assert result.report.endswith(histo)


def _same(a, b):
    """Equal, or both not a number (a machine never at its maximum rate has no period)."""
    return a == b or (math.isnan(a) and math.isnan(b))


def _bits(x):
    return np.float64(x).tobytes()


@pytest.mark.parametrize("path", GOLDEN_LINES, ids=lambda p: p.stem)
def test_figures_are_fluidline_reports(path, scratch):
    """Every figure, printed as the report prints it, is fluidline-report's CSV value to the
    bit, under the same name and index; the intervals agree to the rounding of the printed
    spread and of the CSV's 6-digit half-width (5e-6 each)."""
    report = scratch / "report.out"
    report.write_bytes(run(FLUIDLINE, stdin=path.read_bytes())[1])
    status, csv, err = run(REPORT, "--csv", report)
    assert status == 0, err
    rows = [r.split(",") for r in csv.decode().splitlines()[1:]]
    result = fluidline.simulate(path)
    assert len(rows) == len(result.figures)
    for (section, index, mean, stdev, ci95), row in zip(rows, result.figures.itertuples()):
        assert (section, index) == (row.figure, str(row.index))
        assert _same(float(f"{row.mean:g}"), float(mean)), section
        if section == "meanflowtime":
            assert math.isnan(row.stdev) and stdev == "" and ci95 == ""
            continue
        assert _same(float(f"{row.stdev:g}"), float(stdev)), section
        if ci95 == "":
            assert math.isnan(row.ci95)
        elif math.isnan(float(ci95)):
            assert math.isnan(row.ci95), section
        else:
            assert row.ci95 == pytest.approx(float(ci95), rel=1.01e-5, abs=1e-300), section


def test_repeated_runs_in_one_process(sample):
    """Runs of other lines in between change nothing: each run starts from a clean record."""
    first = fluidline.simulate(sample).report
    for path in GOLDEN_LINES:
        fluidline.simulate(path)
    assert fluidline.simulate(sample).report == first


def test_threads_take_turns():
    """Simulations from several threads at once each get the report of their own line."""
    paths = GOLDEN_LINES * 3
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        reports = list(pool.map(lambda p: fluidline.simulate(p).report, paths))
    assert reports == [(GOLDEN / f"{p.stem}.out").read_text() for p in paths]


def test_settings_override(sample):
    changed = sample.read_bytes().replace(b"seed 17", b"seed 3").replace(b"nrrun 10", b"nrrun 2")
    status, out, _ = run(FLUIDLINE, stdin=changed)
    assert status == 0
    result = fluidline.simulate(sample, seed=3, nrrun=2)
    assert result.report.encode() == out
    assert len(result.runs) == 2 and result.line.seed == 3
    one = fluidline.simulate(sample, nrrun=1)
    assert one.figures["ci95"].isna().all()
    assert result["throughput"] == result.figure("throughput")["mean"]
    assert result["meancontent[1]"] == result["meancontent", 1]


# Descriptions the program refuses: the sample with one item changed.
REFUSED = [
    ("capacity 25", "capacity -1"),
    ("capacity 25", "capacity abc"),
    ("ratemax 1.5", "ratemax 0"),
    ("uptimemean 100", "uptimemean nan"),
    ("q 1\nmachine 1", "q -2\nmachine 1"),
    ("nrrun 10", "nrrun 0"),
    ("nrrun 10", "nrrun 1000"),
    ("seed 17", "seed 4294967296"),
    ("length 1", "length 100"),
    ("machine 1", "machine 0"),
    ("runlength 5e5", "runlength 0"),
    ("downtimesd 20", "downtimesd 1e-9"),
    ("nrrun 10", ""),
]


@pytest.mark.parametrize("old,new", REFUSED, ids=[n for _, n in REFUSED])
def test_refusals_are_the_programs(sample, old, new):
    text = sample.read_text()
    assert old in text
    bad = text.replace(old, new, 1)
    status, out, err = run(FLUIDLINE, stdin=bad.encode())
    assert status == 2 and out == b""
    line = err.decode().rstrip("\n")
    assert "\n" not in line
    with pytest.raises(ValueError) as e:
        fluidline.simulate(bad)
    assert str(e.value) == line
    # The reader's own refusals come from read_line() already.
    if any(w in line for w in ("expected a number", "outside", "end of input", "no block")):
        with pytest.raises(ValueError) as e:
            fluidline.read_line(bad)
        assert str(e.value) == line


def test_slow_fit_warning(sample):
    """A fit of many phases is valid but slow: the program's warning, as a Python warning."""
    text = sample.read_text().replace("uptimesd 100  uptimem3 15e6", "uptimesd 1 uptimem3 8e6")
    text = text.replace("runlength 5e5", "runlength 50").replace("nrrun 10", "nrrun 2")
    status, out, err = run(FLUIDLINE, stdin=text.encode())
    assert status == 0 and err
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = fluidline.simulate(text)
    assert [str(w.message) for w in caught] == err.decode().splitlines()
    assert all(w.category is FluidlineWarning for w in caught)
    assert result.warnings == err.decode().splitlines()
    assert result.report.encode() == out


@pytest.mark.parametrize("capacity", ["-1", "-0.5"])
def test_consistency_failure_keeps_the_process(sample, capacity):
    """Unchecked, a negative capacity drives the engine into its consistency failure: the
    message comes back as the program would print it, and the next run is unharmed."""
    text = sample.read_text().replace("capacity 25", f"capacity {capacity}")
    text = text.replace("runlength 5e5", "runlength 100")
    core = _core.simulate(text, check=False)
    assert core["status"] == 1
    assert core["out"] == f"level of buffer 1 is {capacity}: infeasible"
    assert fluidline.simulate(sample).report == (GOLDEN / "sample.out").read_text()


def test_consistency_failure_is_a_runtime_error():
    with pytest.raises(RuntimeError, match="^Event in buffer 1 while vnet\\[1\\] = 0: impossible$"):
        _core._consistencyfailure("Event in buffer 1 while vnet[1] = 0: impossible")
