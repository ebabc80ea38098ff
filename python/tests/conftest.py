"""Where the command-line programs and the example lines are: given by the CTest test, or
found in the repository's default build folder when pytest is run by hand."""

import os
import pathlib
import subprocess
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"


def _path(var, default):
    return pathlib.Path(os.environ.get(var, default))


FLUIDLINE = _path("FLUIDLINE_BIN", BUILD / "fluidline")
SWEEP = _path("FLUIDLINE_SWEEP_BIN", BUILD / "fluidline-sweep")
EXACT = _path("FLUIDLINE_EXACT_BIN", BUILD / "fluidline-exact")
APPROX = _path("FLUIDLINE_APPROX_BIN", BUILD / "fluidline-approx")
REPORT = _path("FLUIDLINE_REPORT_BIN", BUILD / "fluidline-report")
EXAMPLES = _path("FLUIDLINE_EXAMPLES", ROOT / "examples")
GOLDEN = _path("FLUIDLINE_GOLDEN", ROOT / "tests/golden")

# Every description with a golden report: the examples and the regression lines.
GOLDEN_LINES = sorted(EXAMPLES.glob("*.txt")) + sorted((ROOT / "tests/regress").glob("*.txt"))


def run(program, *args, stdin=None):
    """Run a program; its status, standard output and standard error as bytes."""
    argv = [str(program), *map(str, args)]
    p = subprocess.run(argv, input=stdin, capture_output=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


@pytest.fixture
def sample():
    return EXAMPLES / "sample.txt"


@pytest.fixture
def scratch():
    """A folder of the test's own, removed afterwards."""
    with tempfile.TemporaryDirectory(prefix="fluidline-pytest-") as d:
        yield pathlib.Path(d)
