"""simulate(), exact() and approx(): the simulator, the exact two-machine solver and the
approximation of longer lines, run in this process on a Line."""

import json
import math
import warnings
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Optional

import numpy as np
import pandas as pd

from . import _core
from .line import Line, description_text, read_line
from .names import (
    ARROW_FIGURES,
    BUFFER_STATES,
    EXACT_FIGURES,
    MACHINE_STATES,
    OUTPUT,
    SECTIONS,
    column,
    figures,
)


class FluidlineWarning(UserWarning):
    """A warning of the simulator: the run is valid but slow."""


def _text(line):
    """The description text of a Line, a path or a text."""
    return line.to_text() if isinstance(line, Line) else description_text(line)


@dataclass(frozen=True, eq=False)
class Bottleneck:
    """The machine that the blockage and starvation fractions point to, as fluidline --states
    names it.

    machine  the machine that limits the line, or None when the arrows do not point to one
    verdict  the sentence of the split: "machine 2 limits the line", or "no single machine
             limits the line: " and why (an unclear arrow, or the machines pointed to)
    arrows   DataFrame, three rows per buffer: buffer, points ("downstream" to the machine after
             it, "upstream" to the one before, or "unclear"), figure (blockage: the fraction of
             time the machine before it is blocked or slowed by a full buffer; starvation: the
             machine after it starved or slowed by an empty buffer; difference: blockage minus
             starvation, run by run), mean, stdev, ci95
    """

    machine: Optional[int]
    verdict: str
    arrows: pd.DataFrame

    def __repr__(self):
        return f"<Bottleneck machine={self.machine} verdict={self.verdict!r}>"


def _figure(f):
    """mean, stdev and ci95 of a figure of the split; null (not a number) as NaN."""
    return tuple(math.nan if f[k] is None else float(f[k]) for k in ("mean", "stdev", "ci95"))


def _split(text):
    """The split's tidy table and its bottleneck, read from the JSON the library wrote."""
    split = json.loads(text)
    rows = []
    for m in split["machines"]:
        parts = [(name, m[part]) for name, part in zip(MACHINE_STATES, _core.MACHINE_PARTS)]
        for name, f in parts + [(OUTPUT, m[OUTPUT])]:
            rows.append(("machine", m["machine"], name) + _figure(f))
    for b in split["buffers"]:
        for name, part in zip(BUFFER_STATES, _core.BUFFER_PARTS):
            rows.append(("buffer", b["buffer"], name) + _figure(b[part]))
    columns = ["kind", "index", "figure", "mean", "stdev", "ci95"]
    states = pd.DataFrame(rows, columns=columns)
    found = split["bottleneck"]
    arrows = [
        (a["buffer"], a["points"], name) + _figure(a[name])
        for a in found["arrows"]
        for name in ARROW_FIGURES
    ]
    arrows = pd.DataFrame(arrows, columns=["buffer", "points", "figure", "mean", "stdev", "ci95"])
    return states, Bottleneck(found["machine"], found["verdict"], arrows)


def _splitruns(core, nrrun):
    """The split's per-run values, one column per figure in the tidy table's order."""
    machines, buffers, output = core["machinestates"], core["bufferstates"], core["output"]
    perrun = {}
    for i in range(machines.shape[1]):
        for p, name in enumerate(MACHINE_STATES):
            perrun[column(name, i)] = machines[:, i, p]
        perrun[column(OUTPUT, i)] = output[:, i]
    for j in range(buffers.shape[1]):
        for p, name in enumerate(BUFFER_STATES):
            perrun[column(name, j + 1)] = buffers[:, j, p]
    return pd.DataFrame(perrun, index=pd.RangeIndex(1, nrrun + 1, name="run"))


class SimulationResult:
    """The outcome of simulate().

    figures   DataFrame, one row per summary figure in report order: figure, index (the buffer
              or machine; 0 for throughput and meanflowtime), mean, stdev (the spread across
              runs, population form, as the report prints it) and ci95 (the 95% half-width of
              the mean, t(0.975, nrrun-1) stdev / sqrt(nrrun-1); NaN with one run)
    runs      DataFrame of the per-run values, rows 1..nrrun, one column per figure
              (throughput, meancontent[j], stdvcontent[j], fractionmaxrate[i], ...)
    counts    int64 array [buffer-1, bin]: samples of each buffer's level in each of the 100 bins
    nrsample  the samples taken, warm-up included
    fractions counts / nrsample, the content distributions as the report prints them
    edges     array [buffer-1, 0..100]: the bins' lower edges, then the capacity
    report    the report text, byte for byte the command-line program's standard output
    warnings  the program's warning lines (also issued as FluidlineWarning)
    line      the line simulated, run settings included

    With simulate(..., states=True), the state split of fluidline --states (None without):
    states      DataFrame, one row per figure: kind ("machine" or "buffer"), index, figure,
                mean, stdev (the spread across runs, population form, as the report's), ci95
                (as figures'). Per machine its fraction of time in each state, in
                names.MACHINE_STATES: fractionmaxrate, fractionslowedbyempty (up, held below
                its maximum rate by an empty buffer in front), fractionslowedbyfull (by a full
                buffer behind), fractionstarved, fractionblocked, fractiondown, which add up to
                1 run by run; then its output (q times its mean speed). Per buffer,
                names.BUFFER_STATES: fractionempty, fractionpartial, fractionfull. Every value
                is the one fluidline --states writes, to the bit; fractionmaxrate is the
                report's figure, its stdev taken about the mean (which can differ from the
                report's in the last digits)
    state_runs  DataFrame of the split's per-run values, rows 1..nrrun, one column per figure
                (fractionstarved[1], output[0], fractionfull[2], ...)
    bottleneck  Bottleneck: the machine the arrows point to or None, the verdict and the arrows
    states_json the split's JSON text, byte for byte the file fluidline --states writes
    """

    def __init__(self, line, core):
        self.line = line
        self.report = core["out"]
        self.warnings = [w for w in core["err"].splitlines() if w]
        n = line.length
        nrrun = core["throughput"].shape[0]
        self.counts = core["counts"]
        self.nrsample = core["nrsample"]
        self.fractions = self.counts.astype(np.float64) / float(self.nrsample)
        capacity = core["capacity"]
        bins = np.arange(_core.HISTO_BINS, dtype=np.float64)
        self.edges = np.empty((n, _core.HISTO_BINS + 1))
        self.edges[:, :-1] = bins[None, :] * capacity[:, None] / 100
        self.edges[:, -1] = capacity

        # Per section, the per-run values [run, buffer or machine].
        values = {sec: core[sec] for sec in SECTIONS if sec != "meanflowtime"}
        # [buffer or machine, (mean, spread)], computed by the library as the report does.
        summary = core["summary"]

        def pick(sec, index, a):
            if SECTIONS[sec] is None:
                return a
            return a[..., index - 1] if SECTIONS[sec] == "buffer" else a[..., index]

        perrun = {
            column(sec, index): pick(sec, index, values[sec])
            for sec, index in figures(n)
            if sec != "meanflowtime"
        }
        self.runs = pd.DataFrame(perrun, index=pd.RangeIndex(1, nrrun + 1, name="run"))

        t = _core.tquantile(0.975, nrrun - 1) if nrrun > 1 else math.nan
        rows = []
        for sec, index in figures(n):
            if sec == "meanflowtime":
                rows.append((sec, index, float(core["meanflowtime"]), math.nan, math.nan))
                continue
            at = 0 if SECTIONS[sec] is None else (index - 1 if SECTIONS[sec] == "buffer" else index)
            m, s = (float(v) for v in summary[sec][at])
            ci = t * s / math.sqrt(nrrun - 1) if nrrun > 1 else math.nan
            rows.append((sec, index, m, s, ci))
        self.figures = pd.DataFrame(rows, columns=["figure", "index", "mean", "stdev", "ci95"])

        self.states = self.state_runs = self.bottleneck = self.states_json = None
        if "states" in core:
            self.states_json = core["states"]
            self.states, self.bottleneck = _split(self.states_json)
            self.state_runs = _splitruns(core, nrrun)

    def figure(self, section, index=None):
        """The row of one figure as a Series (mean, stdev, ci95)."""
        f = self.figures
        sel = f["figure"] == section
        sel &= f["index"] == (0 if index is None else index)
        rows = f[sel]
        if len(rows) != 1:
            raise KeyError(column(section, index))
        return rows.iloc[0][["mean", "stdev", "ci95"]]

    def __getitem__(self, key):
        """The mean of a figure: result["throughput"], result["meancontent", 1] or
        result["meancontent[1]"]."""
        if isinstance(key, tuple):
            return self.figure(*key)["mean"]
        if isinstance(key, str) and key.endswith("]") and "[" in key:
            section, index = key[:-1].split("[", 1)
            return self.figure(section, int(index))["mean"]
        return self.figure(key)["mean"]

    def __repr__(self):
        return (
            f"<SimulationResult N={self.line.length} nrrun={len(self.runs)}"
            f" throughput={self['throughput']:g}>"
        )


def simulate(line, seed=None, runlength=None, nrrun=None, states=False):
    """Simulate a line (a Line, a description's path or its text) in this process, as the
    fluidline program does, with the seed, run length and number of runs changed if given.
    With states, also keep the state split and the bottleneck, as fluidline --states does
    (result.states, .state_runs, .bottleneck); the report stays the same, the run takes longer
    (up to about 3 times on long lines).
    A line the program refuses raises ValueError with its refusal line; a consistency failure
    of the engine raises RuntimeError with its message; warnings become FluidlineWarning."""
    settings = {"seed": seed, "runlength": runlength, "nrrun": nrrun}
    changes = {k: v for k, v in settings.items() if v is not None}
    if changes:
        line = (line if isinstance(line, Line) else read_line(line)).copy(**changes)
    text = _text(line)
    core = _core.simulate(text, states=bool(states))
    for w in core["err"].splitlines():
        if w and core["status"] != 2:
            warnings.warn(w, FluidlineWarning, stacklevel=2)
    if core["status"] == 2:
        raise ValueError(core["err"].rstrip("\n"))
    if core["status"] == 1:
        raise RuntimeError(core["out"].rstrip("\n"))
    return SimulationResult(line if isinstance(line, Line) else read_line(text), core)


class ExactResult(Mapping):
    """fluidline-exact's figures of a two-machine line, by its names (throughput,
    fractionmaxrate[0], ...) or by the sweep's exact columns (exact.fractionmaxrate[0]), with
    the solver's product states and spectral modes."""

    def __init__(self, values, states, modes):
        self._values = {name: v for (name, _), v in zip(EXACT_FIGURES, values)}
        self._columns = {col: name for name, col in EXACT_FIGURES}
        self.states = states
        self.modes = modes

    def __getitem__(self, key):
        return self._values[self._columns.get(key, key)]

    def __iter__(self):
        return iter(self._values)

    def __len__(self):
        return len(self._values)

    def to_series(self):
        return pd.Series(self._values, name="exact")

    def __repr__(self):
        return f"<ExactResult throughput={self['throughput']!r} states={self.states}>"


def exact(line):
    """The exact long-run figures of a two-machine line (N = 1), those of fluidline-exact.
    A line it refuses raises ValueError with its refusal line; a numeric failure of the
    solver raises RuntimeError."""
    values, states, modes = _core.exact(_text(line))
    return ExactResult(values, states, modes)


class ApproxResult(Mapping):
    """fluidline-approx's figures of a line of any length, by its names (throughput,
    meancontent[1], fractionstarved[2], ..., residual, overlap, overlapsum, sweeps, flagged), with
    the reasons of a flagged line (flags), the largest block's product states, whether a fit was
    widened and every block's estimate of the throughput (buffer 1 first)."""

    def __init__(self, core):
        self._values = dict(zip(core["names"], core["values"]))
        self.flags = list(core["flags"])
        self.states = core["states"]
        self.widened = core["widened"]
        self.blockthroughput = list(core["blockthroughput"])

    @property
    def flagged(self):
        """Whether the approximation cannot vouch for these figures (see flags)."""
        return bool(self.flags)

    def __getitem__(self, key):
        return self._values[key]

    def __iter__(self):
        return iter(self._values)

    def __len__(self):
        return len(self._values)

    def to_series(self):
        return pd.Series(self._values, name="approx")

    def __repr__(self):
        return f"<ApproxResult throughput={self['throughput']!r} flagged={self.flagged}>"


def approx(line, strict=False):
    """The approximate long-run figures of a line of any length, those of fluidline-approx.
    A line it cannot vouch for gives its figures with a FluidlineWarning per reason, or with
    strict=True raises RuntimeError with the program's warning lines. A line it refuses raises ValueError with
    its refusal line; a line none of whose blocks could be solved raises RuntimeError."""
    result = ApproxResult(_core.approx(_text(line)))
    lines = [f"fluidline-approx: warning: {f}; the figures are not vouched for" for f in result.flags]
    if lines and strict:
        raise RuntimeError("\n".join(lines))
    for w in lines:
        warnings.warn(w, FluidlineWarning, stacklevel=2)
    return result
