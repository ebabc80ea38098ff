"""exact() against fluidline-exact."""

import pytest
from conftest import EXACT, EXAMPLES, run

import fluidline
from fluidline import _core


def program_figures(path):
    status, out, err = run(EXACT, path)
    assert status == 0, err
    return {name: float(v) for name, v in (l.split() for l in out.decode().splitlines())}


CHANGES = [None, ("capacity 25", "capacity 3"), ("downtimesd 20", "downtimesd 35")]


@pytest.mark.parametrize("change", CHANGES)
def test_figures_are_the_programs(sample, scratch, change):
    path = sample
    if change:
        path = scratch / "line.txt"
        path.write_text(sample.read_text().replace(*change))
    expected = program_figures(path)
    got = fluidline.exact(path)
    assert list(got) == list(expected)
    assert dict(got) == expected  # the program prints the shortest text that reads back exactly
    assert fluidline.exact(fluidline.read_line(path)) == got
    for name, col in fluidline.names.EXACT_FIGURES:
        assert got[col] == got[name]
    assert got.states > 0


def test_names_match_the_sweeps_columns():
    assert [col for _, col in fluidline.names.EXACT_FIGURES] == _core.exactcolumns()


def test_refusals_are_the_programs(sample):
    fixed = sample.read_text().replace("uptimesd 100", "uptimesd 0", 1)
    for text in [(EXAMPLES / "bottleneck.txt").read_text(), fixed]:
        status, _, err = run(EXACT, stdin=text.encode())
        assert status == 2
        with pytest.raises(ValueError) as e:
            fluidline.exact(text)
        assert str(e.value) == err.decode().rstrip("\n")
