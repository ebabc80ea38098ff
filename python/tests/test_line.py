"""Lines as objects: the reader and writer's round trip, dicts, building in code."""

import dataclasses
import json
import math
import os
import struct

import pytest
from conftest import EXAMPLES, FLUIDLINE, GOLDEN_LINES, REPORT, run

import fluidline
from fluidline import Buffer, Line, Machine


def bits(line):
    """Every number of a line, by its bits: equal lines, NaN payloads and -0 included."""
    d = line.to_dict()
    nums = [d["length"], d["seed"], d["nrrun"], struct.pack("<d", d["runlength"])]
    for m in d["machines"]:
        nums += [struct.pack("<d", m[k]) for k in fluidline.names.MACHINE_FIELDS]
    nums += [struct.pack("<d", b["capacity"]) for b in d["buffers"]]
    return nums


def awkward():
    """A line of numbers that a short decimal does not hold: thirds, tiny and huge values, a
    negative zero and a NaN with a payload (not simulable, but written and read back)."""
    nan = struct.unpack("<d", struct.pack("<Q", 0x7FF8_0000_0000_1234))[0]
    m0 = Machine(1 / 3, 0.1 + 0.2, 6e-300 * 7, 2**-1074, 1e308, math.pi, ratemax=-0.0, q=nan)
    m1 = Machine.of(fluidline.erlang(3, 7.1), fluidline.meancv(2.2, 1.7), ratemax=1 / 7, q=0.9)
    m2 = Machine.of(fluidline.exponential(1e5), fluidline.fixed(0.3), ratemax=math.inf)
    buffers = [Buffer(1 / 9), Buffer(-math.inf)]
    return Line([m0, m1, m2], buffers, seed=-(2**31), runlength=1e-3 / 3, nrrun=998)


ROUNDTRIP = [(p.stem, lambda p=p: fluidline.read_line(p)) for p in GOLDEN_LINES]
ROUNDTRIP.append(("awkward", awkward))


@pytest.mark.parametrize("make", [m for _, m in ROUNDTRIP], ids=[n for n, _ in ROUNDTRIP])
def test_round_trips(make):
    line = make()
    assert bits(Line.from_dict(line.to_dict())) == bits(line)
    text = line.to_text()
    assert bits(fluidline.read_line(text)) == bits(line)
    assert fluidline.read_line(text).to_text() == text


@pytest.mark.parametrize("path", GOLDEN_LINES, ids=lambda p: p.stem)
def test_written_description_runs_as_the_original(path):
    """The program gives the same report on the written description as on the file."""
    written = fluidline.read_line(path).to_text().encode()
    assert run(FLUIDLINE, stdin=written) == run(FLUIDLINE, stdin=path.read_bytes())


def test_path_text_and_bytes(sample, scratch):
    by_path = fluidline.read_line(sample)
    assert fluidline.read_line(str(sample)) == by_path
    assert fluidline.read_line(sample.read_text()) == by_path
    assert fluidline.read_line(sample.read_bytes()) == by_path
    spaced = scratch / "a line.txt"
    by_path.write(spaced)
    assert fluidline.read_line(str(spaced)) == by_path
    with pytest.raises(FileNotFoundError):
        fluidline.read_line(str(scratch / "missing.txt"))


def test_built_in_code_and_changed(sample):
    line = fluidline.read_line(sample)
    built = Line(
        [
            Machine.of(fluidline.exponential(100), fluidline.exponential(10), ratemax=1.5),
            Machine.of(
                fluidline.moments(200, 100, 15e6), fluidline.moments(20, 20, 48e3), ratemax=1.2
            ),
        ],
        [Buffer(25)],
        seed=17,
        runlength=5e5,
        nrrun=10,
    )
    assert built == line
    assert line.length == 1 and line.machines[1].up == (200, 100, 15e6)
    changed = line.copy(seed=5)
    changed.buffers[0].capacity = 3
    assert (line.seed, line.buffers[0].capacity) == (17, 25)
    assert fluidline.simulate(changed).report == fluidline.simulate(changed.to_text()).report


DICT_ERRORS = [
    ({"machines": [], "buffers": [], "speed": 1}, "unknown field 'speed'"),
    ({"buffers": []}, "no machines"),
    ({"machines": [{"uptimemean": 1}], "buffers": []}, "machine 0: no uptimesd"),
    ({"machines": [], "buffers": [{"capacity": 1, "size": 2}]}, "buffer 1: unknown field 'size'"),
    ({"machines": [], "buffers": [{"capacity": 1}], "length": 2}, "length: 2, but 1 buffers"),
]


@pytest.mark.parametrize("d,message", DICT_ERRORS, ids=[m for _, m in DICT_ERRORS])
def test_dict_refusals(d, message):
    with pytest.raises(ValueError) as e:
        Line.from_dict(d)
    assert str(e.value) == message


def test_report_json_parameters_read_as_a_line(sample):
    """fluidline-report's parameters make the line: with --description its q, without it (q
    null) or without q, q = 1."""
    d = fluidline.read_line(sample).to_dict()
    for m in d["machines"]:
        del m["q"]
    assert Line.from_dict(d) == fluidline.read_line(sample)

    path = EXAMPLES / "yield.txt"
    status, out, err = run(FLUIDLINE, path)
    assert status == 0, err
    report = out
    status, out, err = run(REPORT, "--description", path, stdin=report)
    assert status == 0, err
    assert Line.from_dict(json.loads(out)["parameters"]) == fluidline.read_line(path)
    status, out, err = run(REPORT, stdin=report)
    assert status == 0, err
    plain = Line.from_dict(json.loads(out)["parameters"])
    assert [m.q for m in plain.machines] == [1] * len(plain.machines)
    real = fluidline.read_line(path)
    assert plain == real.copy(machines=[dataclasses.replace(m, q=1) for m in real.machines])
    # A record out of its place is refused.
    params = json.loads(out)["parameters"]
    params["buffers"][0]["buffer"] = 2
    with pytest.raises(ValueError) as e:
        Line.from_dict(params)
    assert str(e.value) == "buffer 1: numbered 2"


WRITE_ERRORS = [
    (lambda l: l.copy(buffers=[]), "length: 0 is outside 1..99"),
    (lambda l: l.copy(machines=l.machines[:1]), "a line of 1 buffers has 2 machines, not 1"),
    (lambda l: l.copy(seed=2**31), "seed: 2147483648 is outside the 32-bit signed range"),
    (lambda l: l.copy(nrrun=2.5), "nrrun: 2.5 is not a whole number"),
    (lambda l: l.copy(runlength="long"), "runlength: 'long' is not a number"),
    (lambda l: l.copy(buffers=[Buffer(None)]), "buffer 1: capacity: None is not a number"),
]


@pytest.mark.parametrize("change,message", WRITE_ERRORS, ids=[m for _, m in WRITE_ERRORS])
def test_write_refusals(sample, change, message):
    with pytest.raises(ValueError) as e:
        change(fluidline.read_line(sample)).to_text()
    assert str(e.value) == message
