"""The names of the figures, as the command-line tools spell them, in one place.

fluidline-report's CSV and JSON name a summary figure by its section and an index (a buffer
or a machine); fluidline-sweep's table joins the two as ``section[index]``; fluidline-exact
prints its figures as ``name`` or ``name<machine>`` and the sweep's exact columns spell the
same figures ``exact.name[index]``.
"""

from . import _core

# The sections of the report's summary figures and what their index counts.
SECTIONS = {
    "throughput": None,
    "meancontent": "buffer",
    "stdvcontent": "buffer",
    "meanflowtime": None,
    "fractionmaxrate": "machine",
    "meandurationmaxrate": "machine",
}


def figures(length):
    """The summary figures of a line of ``length`` buffers in report order, as (section,
    index): throughput, per buffer its mean and spread of content, the mean flow time, per
    machine its fraction of time and mean period at maximum rate."""
    out = [("throughput", None)]
    for j in range(1, length + 1):
        out += [("meancontent", j), ("stdvcontent", j)]
    out.append(("meanflowtime", None))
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


def column(section, index=None):
    """The sweep table's name of a figure: ``throughput``, ``meancontent[1]``."""
    return section if index is None else f"{section}[{index}]"
