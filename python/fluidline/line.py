"""A serial line as Python objects: machines and buffers with the fields of the description
file, read from and written to that file's text by the simulator's own reader and writer."""

import copy
import dataclasses
import numbers
import os
from dataclasses import dataclass, field
from typing import List

from . import _core
from .distributions import Moments
from .names import BUFFER_FIELDS, MACHINE_FIELDS


@dataclass
class Machine:
    """One machine: its up (working) and down (repair) times' moments, its maximum rate and
    its output factor q (at speed v it delivers q v downstream)."""

    uptimemean: float
    uptimesd: float
    uptimem3: float
    downtimemean: float
    downtimesd: float
    downtimem3: float
    ratemax: float = 1.0
    q: float = 1.0

    @classmethod
    def of(cls, up, down, ratemax=1.0, q=1.0):
        """A machine from its up and down times as Moments (or (mean, sd, m3) triples)."""
        up, down = Moments(*up), Moments(*down)
        return cls(*up, *down, ratemax=float(ratemax), q=float(q))

    @property
    def up(self):
        return Moments(self.uptimemean, self.uptimesd, self.uptimem3)

    @property
    def down(self):
        return Moments(self.downtimemean, self.downtimesd, self.downtimem3)

    def to_dict(self):
        return {name: getattr(self, name) for name in MACHINE_FIELDS}


@dataclass
class Buffer:
    """One buffer, by its capacity."""

    capacity: float

    def to_dict(self):
        return {name: getattr(self, name) for name in BUFFER_FIELDS}


def _fields(kind, index, d, names, required):
    """The keyword arguments of a machine or buffer dict, refusing unknown and missing keys.
    Its number under the key ``kind`` (as fluidline-report's parameters have it) must be its
    place; a q of None (fluidline-report's without the description) counts as missing."""
    if not isinstance(d, dict):
        raise ValueError(f"{kind} {index}: expected a dict, found {type(d).__name__}")
    if kind in d:
        if d[kind] != index:
            raise ValueError(f"{kind} {index}: numbered {d[kind]!r}")
        d = {k: v for k, v in d.items() if k != kind}
    if d.get("q", 0) is None:
        d = {k: v for k, v in d.items() if k != "q"}
    unknown = [k for k in d if k not in names]
    if unknown:
        raise ValueError(f"{kind} {index}: unknown field {unknown[0]!r}")
    missing = [k for k in required if k not in d]
    if missing:
        raise ValueError(f"{kind} {index}: no {missing[0]}")
    return {k: d[k] for k in names if k in d}


@dataclass
class Line:
    """A line of machines 0..N and buffers 1..N (buffer j between machines j-1 and j), with
    the run settings: the seed, the length of every run and the number of recorded runs after
    the warm-up run."""

    machines: List[Machine]
    buffers: List[Buffer]
    seed: int = 1
    runlength: float = 10000.0
    nrrun: int = 10

    @property
    def length(self):
        """N, the number of buffers."""
        return len(self.buffers)

    def copy(self, **changes):
        """A deep copy, with the given top-level fields (seed, runlength, nrrun, ...) changed."""
        return dataclasses.replace(copy.deepcopy(self), **changes)

    def to_dict(self):
        """A dict of plain values: length, machines (a dict each), buffers, seed, runlength,
        nrrun; the keys are those of the description and of fluidline-report's JSON."""
        return {
            "length": self.length,
            "machines": [m.to_dict() for m in self.machines],
            "buffers": [b.to_dict() for b in self.buffers],
            "seed": self.seed,
            "runlength": self.runlength,
            "nrrun": self.nrrun,
        }

    @classmethod
    def from_dict(cls, d):
        """The line of a dict such as to_dict() gives, or the parameters of fluidline-report's
        JSON (doc["parameters"], whose machines and buffers carry their numbers). A machine
        without q, or with q null (the report's JSON without --description), gets q = 1;
        "length", when present, must agree with the buffers."""
        if not isinstance(d, dict):
            raise ValueError(f"expected a dict, found {type(d).__name__}")
        known = ("length", "machines", "buffers", "seed", "runlength", "nrrun")
        unknown = [k for k in d if k not in known]
        if unknown:
            raise ValueError(f"unknown field {unknown[0]!r}")
        for key in ("machines", "buffers"):
            if key not in d:
                raise ValueError(f"no {key}")
        machines = [
            Machine(**_fields("machine", i, m, MACHINE_FIELDS, MACHINE_FIELDS[:7]))
            for i, m in enumerate(d["machines"])
        ]
        buffers = [
            Buffer(**_fields("buffer", j, b, BUFFER_FIELDS, BUFFER_FIELDS))
            for j, b in enumerate(d["buffers"], start=1)
        ]
        if "length" in d and d["length"] != len(buffers):
            raise ValueError(f"length: {d['length']!r}, but {len(buffers)} buffers")
        settings = {k: d[k] for k in ("seed", "runlength", "nrrun") if k in d}
        return cls(machines, buffers, **settings)

    def to_text(self):
        """The description text, from the simulator's writer: the reader gives back this line
        bit for bit."""
        for i, m in enumerate(self.machines):
            if not isinstance(m, Machine):
                raise ValueError(f"machine {i}: expected a Machine, found {type(m).__name__}")
        for j, b in enumerate(self.buffers, start=1):
            if not isinstance(b, Buffer):
                raise ValueError(f"buffer {j}: expected a Buffer, found {type(b).__name__}")
        for name in ("seed", "nrrun"):
            v = getattr(self, name)
            if isinstance(v, bool) or not isinstance(v, numbers.Integral):
                raise ValueError(f"{name}: {v!r} is not a whole number")
        machines = []
        for i, m in enumerate(self.machines):
            try:
                machines.append([float(getattr(m, f)) for f in MACHINE_FIELDS])
            except (TypeError, ValueError):
                bad = next(f for f in MACHINE_FIELDS if not _isreal(getattr(m, f)))
                value = getattr(m, bad)
                raise ValueError(f"machine {i}: {bad}: {value!r} is not a number") from None
        capacities = []
        for j, b in enumerate(self.buffers, start=1):
            if not _isreal(b.capacity):
                raise ValueError(f"buffer {j}: capacity: {b.capacity!r} is not a number")
            capacities.append(float(b.capacity))
        if not _isreal(self.runlength):
            raise ValueError(f"runlength: {self.runlength!r} is not a number")
        return _core.write(
            machines, capacities, int(self.seed), float(self.runlength), int(self.nrrun)
        )

    def write(self, path):
        """Write the description to a file."""
        text = self.to_text()
        with open(path, "w", encoding="ascii") as f:
            f.write(text)


def _isreal(x):
    if isinstance(x, bool):
        return False
    try:
        float(x)
    except (TypeError, ValueError):
        return False
    return True


def read_line(path_or_text):
    """The line of a description, given as a file (a path) or as its text, read by the
    simulator's reader. A string without white space, or one naming an existing file, is a
    path. A description the reader refuses raises ValueError with the program's line."""
    return Line.from_dict(_core.read(description_text(path_or_text)))


def description_text(path_or_text):
    """The text of a description given as a path or as its text (str or bytes)."""
    if isinstance(path_or_text, os.PathLike) or (
        isinstance(path_or_text, str) and _lookslikepath(path_or_text)
    ):
        with open(path_or_text, "rb") as f:
            return f.read()
    if isinstance(path_or_text, (str, bytes)):
        return path_or_text
    kind = type(path_or_text).__name__
    raise TypeError(f"expected a Line, a path or a description's text, found {kind}")


def _lookslikepath(s):
    if not s:
        return False
    if not any(c.isspace() for c in s):
        return True
    return "\n" not in s and os.path.isfile(s)
