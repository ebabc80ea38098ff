"""fluidline: serial production lines as continuous flow, from Python.

The simulator, the exact two-machine solver, the approximation of longer lines and the sweep of the command-line tools run in
this process (the sweep on worker processes), with the same numbers and the same report text.
"""

from ._core import version as __version__
from .distributions import Moments, erlang, exponential, fixed, meancv, moments
from .line import Buffer, Line, Machine, read_line
from .results import (
    ApproxResult,
    Bottleneck,
    ExactResult,
    FluidlineWarning,
    SimulationResult,
    approx,
    exact,
    simulate,
)
from .sweeps import sweep

__all__ = [
    "ApproxResult",
    "Bottleneck",
    "Buffer",
    "ExactResult",
    "FluidlineWarning",
    "Line",
    "Machine",
    "Moments",
    "SimulationResult",
    "approx",
    "erlang",
    "exact",
    "exponential",
    "fixed",
    "meancv",
    "moments",
    "read_line",
    "simulate",
    "sweep",
]
