"""The programs' tables read by pandas in the one call docs/names.md gives for each, under the
names of the Python package."""

import io
import json
import math

import pandas as pd
import pytest
from conftest import EXACT, EXAMPLES, GOLDEN, GOLDEN_LINES, REPORT, SWEEP, run

import fluidline
from fluidline.names import EXACT_FIGURES, column


def _report(program_args, path):
    status, out, err = run(REPORT, *program_args, path)
    assert status == 0, err
    return out


@pytest.mark.parametrize("path", GOLDEN_LINES, ids=lambda p: p.stem)
def test_report_csv_and_json_are_one_table(path):
    """pd.read_csv of the CSV and pd.DataFrame of the JSON's figures are the same frame, with
    an integer index on every row; a pivot on (figure, index) keeps every figure, throughput
    and meanflowtime included; the names are those of simulate()."""
    golden = GOLDEN / f"{path.stem}.out"
    csv = pd.read_csv(io.BytesIO(_report(["--csv"], golden)))
    doc = json.loads(_report(["--json"], golden))
    figures = pd.DataFrame(doc["figures"])
    assert list(csv.columns) == ["figure", "index", "mean", "stdev", "ci95"]
    assert csv["index"].dtype == "int64"
    # JSON null is NaN as the CSV's empty field is; a flagged null is what "nonfinite" says.
    for f in doc["nonfinite"]:
        assert f["table"] == "figures"
        figures.loc[f["row"], f["column"]] = float(f["value"])
    pd.testing.assert_frame_equal(figures, csv)

    # (A figure whose mean is not a number has no value to pivot.)
    pivot = csv.pivot_table(index=["figure", "index"], values="mean")
    assert len(pivot) == csv["mean"].notna().sum()
    for key in [("throughput", 0), ("meanflowtime", 0)]:
        assert key in pivot.index

    result = fluidline.simulate(path)
    assert list(zip(csv["figure"], csv["index"])) == list(
        zip(result.figures["figure"], result.figures["index"])
    )
    assert result.figures["index"].dtype == "int64"
    flowtime = csv[csv["figure"] == "meanflowtime"].iloc[0]
    assert math.isnan(flowtime["stdev"]) and math.isnan(flowtime["ci95"])


def test_report_json_parameters_and_distributions():
    """The parameters are a table per machine and per buffer, q from the description given
    beside the report (null without it); the distributions one record per bin."""
    path = EXAMPLES / "yield.txt"
    golden = GOLDEN / "yield.out"
    line = fluidline.read_line(path)
    plain = json.loads(_report(["--json"], golden))
    doc = json.loads(_report(["--json", "--description", path], golden))
    machines = pd.DataFrame(doc["parameters"]["machines"])
    assert list(machines["machine"]) == list(range(line.length + 1))
    assert list(machines["q"]) == [m.q for m in line.machines]
    assert pd.DataFrame(plain["parameters"]["machines"])["q"].isna().all()
    assert list(machines["ratemax"]) == [m.ratemax for m in line.machines]
    buffers = pd.DataFrame(doc["parameters"]["buffers"])
    assert list(buffers["capacity"]) == [b.capacity for b in line.buffers]

    dist = pd.DataFrame(doc["distributions"])
    assert list(dist.columns) == ["buffer", "bin", "lower", "upper", "fraction"]
    assert len(dist) == 100 * line.length
    result = fluidline.simulate(path)
    for j, group in dist.groupby("buffer"):
        assert list(group["bin"]) == list(range(100))
        assert group["upper"].iloc[-1] == line.buffers[j - 1].capacity
        assert (group["lower"].iloc[1:].to_numpy() == group["upper"].iloc[:-1].to_numpy()).all()
        # The report prints each fraction to 6 digits.
        printed = [float(f"{x:g}") for x in result.fractions[j - 1]]
        assert list(group["fraction"]) == printed


def test_exact_json_is_a_table_under_the_texts_names(sample):
    """fluidline-exact's JSON figures, joined back to single names, are its text's lines and
    the Python package's EXACT_FIGURES, values to the bit."""
    status, text, err = run(EXACT, sample)
    assert status == 0, err
    lines = [l.split() for l in text.decode().splitlines()]
    status, out, err = run(EXACT, "--json", sample)
    assert status == 0, err
    doc = json.loads(out)
    assert (doc["format"], doc["version"]) == ("fluidline-exact", 2)
    figures = pd.DataFrame(doc["figures"])
    assert figures["index"].dtype == "int64"
    names = [column(f, i) for f, i in zip(figures["figure"], figures["index"])]
    assert names == [name for name, _ in lines] == [name for name, _ in EXACT_FIGURES]
    assert list(figures["value"]) == [float(v) for _, v in lines]
    exact = fluidline.exact(sample)
    assert [exact[name] for name in names] == list(figures["value"])


def test_sweep_pooled_means_carry_no_noise(scratch):
    """A seeds row's mean has at most 15 significant digits, every spread and half-width at
    most the report's 6; the exact figures their full precision."""
    out = scratch / "t.csv"
    status, _, err = run(
        SWEEP,
        EXAMPLES / "sample.txt",
        "--set",
        "runlength=2e4",
        "--set",
        "seed=1..3",
        "--group-seeds",
        "--exact",
        "-j",
        "2",
        "-o",
        out,
    )
    assert status == 0, err
    table = pd.read_csv(out, dtype=str, keep_default_na=False)
    seeds = table[table["kind"] == "seeds"]
    assert len(seeds) == 1

    def digits(v):
        return len(v.split("e")[0].lstrip("-").replace(".", "").lstrip("0"))

    for name in [c for c in table.columns if c.endswith(".mean") or c == "meanflowtime"]:
        assert digits(seeds.iloc[0][name]) <= 15, name
    for name in [c for c in table.columns if c.endswith((".stdev", ".ci95"))]:
        for v in table[name]:
            assert digits(v) <= 6, (name, v)
    exact = fluidline.exact(EXAMPLES / "sample.txt")
    for name, col in EXACT_FIGURES:
        assert float(table.iloc[0][col]) == exact[name], col
