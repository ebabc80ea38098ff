"""approx() against fluidline-approx."""

import warnings

import pytest
from conftest import APPROX, EXAMPLES, ROOT, run

import fluidline

TESTDATA = ROOT / "tools/approx/tests/data"


def program(path, *opts):
    status, out, err = run(APPROX, *opts, path)
    figures = {name: float(v) for name, v in (l.split() for l in out.decode().splitlines())}
    return status, figures, err.decode()


@pytest.mark.parametrize(
    "path",
    [EXAMPLES / "cascade.txt", EXAMPLES / "yield.txt", TESTDATA / "random-hyper-4.txt"],
    ids=["cascade", "yield", "hyper"],
)
def test_figures_are_the_programs(path):
    status, expected, err = program(path)
    assert status == 0 and err == "", err
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = fluidline.approx(path)
    assert list(got) == list(expected)
    assert dict(got) == expected  # the program prints the shortest text that reads back exactly
    assert not got.flagged and got["flagged"] == 0
    assert fluidline.approx(fluidline.read_line(path)) == got
    n = fluidline.read_line(path).length
    assert len(got.blockthroughput) == n
    assert got.to_series()["throughput"] == got["throughput"]


def test_two_machines_are_exact(sample):
    got, exact = fluidline.approx(sample), fluidline.exact(sample)
    assert got["throughput"] == pytest.approx(exact["throughput"], rel=1e-12)
    assert got["meancontent[1]"] == pytest.approx(exact["meancontent[1]"], rel=1e-10)


@pytest.mark.parametrize(
    "name", ["flagged-disagree.txt", "flagged-overlap.txt", "flagged-swing-5.txt"]
)
def test_flagged_lines_warn_or_fail_as_the_program(name):
    path = TESTDATA / name
    status, expected, err = program(path)
    assert status == 0 and expected["flagged"] == 1
    with pytest.warns(fluidline.FluidlineWarning) as caught:
        got = fluidline.approx(path)
    assert [str(w.message) + "\n" for w in caught] == err.splitlines(keepends=True)
    assert dict(got) == expected and got.flagged
    status, _, err = program(path, "--strict")
    assert status == 1
    with pytest.raises(RuntimeError) as e:
        fluidline.approx(path, strict=True)
    assert str(e.value) == err.rstrip("\n")


def test_refusals_are_the_programs(sample):
    bad = sample.read_text().replace("capacity 25", "capacity -1")
    status, _, err = run(APPROX, stdin=bad.encode())
    assert status == 2
    with pytest.raises(ValueError) as e:
        fluidline.approx(bad)
    assert str(e.value) == err.decode().rstrip("\n")


def test_unsolved_blocks_fail_as_the_program():
    # Two machines of up times of 401 phases (cv 0.05), more product states than a block
    # holds: the program's one line, status 1, and RuntimeError with that line here.
    path = TESTDATA / "many-phases-1.txt"
    status, out, err = run(APPROX, path)
    assert status == 1 and out == b"" and err.count(b"\n") == 1
    with pytest.raises(RuntimeError) as e:
        fluidline.approx(path)
    assert str(e.value) == err.decode().rstrip("\n")
