"""fluidline: serial production lines as continuous flow, from Python.

The simulator, the exact two-machine solver and the sweep of the command-line tools run in
this process (the sweep on worker processes), with the same numbers and the same report text.
"""

from ._core import version as __version__
from .distributions import Moments, erlang, exponential, fixed, meancv, moments
from .line import Buffer, Line, Machine, read_line
from .results import Bottleneck, ExactResult, FluidlineWarning, SimulationResult, exact, simulate
from .sweeps import sweep

__all__ = [
    "Bottleneck",
    "Buffer",
    "ExactResult",
    "FluidlineWarning",
    "Line",
    "Machine",
    "Moments",
    "SimulationResult",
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
