"""The names of the figures, as every command-line tool spells them (docs/names.md), in one
place.

A figure has a name (``meancontent``) and, unless it is of the whole line (throughput,
meanflowtime), the buffer (1..N) or machine (0..N) it is of. A table of rows
(fluidline-report's CSV and JSON, fluidline-exact's and fluidline-approx's JSON,
SimulationResult.figures) has the two as the columns ``figure`` and ``index``, index 0 for a
figure of the whole line; a single name joins them as ``figure[index]`` (``meancontent[1]``,
``fractionmaxrate[0]``, bare ``throughput``), as fluidline-exact's and fluidline-approx's text
and the sweep's columns (``meancontent[1].mean``, ``exact.meancontent[1]``) do.
"""

from . import _core

# The report's summary figures and what their index counts (None: the whole line).
SECTIONS = {
    "throughput": None,
    "meancontent": "buffer",
    "stdvcontent": "buffer",
    "meanflowtime": None,
    "fractionmaxrate": "machine",
    "meandurationmaxrate": "machine",
}


def figures(length):
    """The summary figures of a line of ``length`` buffers in report order, as (figure,
    index): throughput, per buffer its mean and spread of content, the mean flow time, per
    machine its fraction of time and mean period at maximum rate; index 0 for the figures of
    the whole line, as in fluidline-report's table."""
    out = [("throughput", 0)]
    for j in range(1, length + 1):
        out += [("meancontent", j), ("stdvcontent", j)]
    out.append(("meanflowtime", 0))
    for i in range(0, length + 1):
        out += [("fractionmaxrate", i), ("meandurationmaxrate", i)]
    return out


# The state split (simulate(..., states=True), fluidline --states): each machine's and each
# buffer's fraction of time in a state, named as fluidline-report names them, "fraction" and the
# state as fluidline --states writes it, in the split's order; then a machine's output (q times
# its mean speed). The split's own names come from the library.
MACHINE_STATES = tuple("fraction" + part for part in _core.MACHINE_PARTS)
BUFFER_STATES = tuple("fraction" + part for part in _core.BUFFER_PARTS)
OUTPUT = "output"
# The figures of the arrow at each buffer: the blockage of the machine before it, the starvation
# of the machine after it, and their difference.
ARROW_FIGURES = ("blockage", "starvation", "difference")

# The figures of the whole line, which have no buffer or machine (index 0 in a table).
LINE_FIGURES = frozenset({"throughput", "meanflowtime"})

# fluidline-exact's figures, in its order, each with the column the sweep gives it.
EXACT_FIGURES = list(_core.EXACT_FIGURES)

# The parameters of a machine block and of a buffer block, in the reader's order.
MACHINE_FIELDS = [
    "uptimemean",
    "uptimesd",
    "uptimem3",
    "downtimemean",
    "downtimesd",
    "downtimem3",
    "ratemax",
    "q",
]
BUFFER_FIELDS = ["capacity"]


def column(figure, index=None):
    """The single name of a figure: ``throughput``, ``meancontent[1]``; a figure of the whole
    line takes no index (None, or the 0 of a table's row)."""
    if figure in LINE_FIGURES or index is None:
        return figure
    return f"{figure}[{index}]"
