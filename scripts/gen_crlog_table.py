#!/usr/bin/env python3
"""Generate src/variates/crlog_table.h, the constants of the correctly rounded logarithm.

    python3 scripts/gen_crlog_table.py > src/variates/crlog_table.h

Only the standard library is used: decimal at 80 digits for the logarithms and the
polynomial fit, fractions for the exact checks. The script checks the properties
crlog.cpp relies on (exact reduction, exact table sums, bounds on r) and stops if one fails.

Reduction: x = 2^e * m, m in [1,2). The cell index j = round((m - 1) * 256) is 0..256; cell j
holds m within 2^-9 of c = 1 + j/256. Each cell stores invc, a 9-bit approximation of 1/c
(1 or 1/2 in the cells next to 1, which makes r = x - 1), so that r = m * invc - 1 is a double
that the code computes exactly, and -ln(invc) (cells below JSPLIT) or -ln(2 invc) (cells from
JSPLIT on, where the code adds one to the exponent) as a sum of three doubles, the first on
the grid 2^-42 so that it adds exactly to k * ln2hi.

The polynomial for ln(1+r) is fitted by Remez exchange on its relative error, its
coefficients rounded to double, and the error of the rounded polynomial measured on 20001
points of [-R, R]; the error curve has 8 extrema over that interval, so the sampling misses
its maximum by a relative 10^-6 at most.
"""

import math
import sys
from decimal import Decimal as D, getcontext
from fractions import Fraction as F

getcontext().prec = 80

CELLS = 256  # cells per binade; the table has CELLS + 1 entries
JSPLIT = 107  # first cell handled as m/2 with exponent e + 1 (c_j just above sqrt 2)
INVBITS = 9  # significant bits of invc
DEG = 8  # degree of the fast polynomial for ln(1+r)
ACCDEG = 15  # degree of the truncated series used by the accurate path
GRID = F(1, 2**42)  # grid of ln2hi and thi


def dec(f):
    return D(f.numerator) / D(f.denominator)


def ln(f):
    return dec(F(f)).ln()


def tofrac(d):
    return F(d)  # exact


def rnd(f):
    """Round a Fraction (or Decimal) to the nearest double, as a Fraction."""
    return F(float(F(f)))


def togrid(f, g):
    return F(round(F(f) / g)) * g


def hexd(f):
    return float(f).hex()


def fail(msg):
    sys.exit("gen_crlog_table: " + msg)


def splitthree(v, first):
    """v (Decimal) as a + b + c with a = first (a Fraction) and b, c doubles."""
    rest = tofrac(v) - first
    b = rnd(rest)
    c = rnd(rest - b)
    return first, b, c


# ln 2 in three parts; ln2hi has 42 significant bits so that k * ln2hi is exact for |k| < 2^11.
LN2 = D(2).ln()
ln2hi = togrid(tofrac(LN2), GRID)
_, ln2lo, ln2lo2 = splitthree(LN2, ln2hi)
if ln2hi.numerator >= 2**42:
    fail("ln2hi has more than 42 bits")

ULP = F(1, 2**52)
entries = []
rmax = F(0)
ratio = F(0)  # largest |r| / |ln x| over the cells whose result can be small
for j in range(CELLS + 1):
    c = 1 + F(j, CELLS)
    lo = max(F(1), c - F(1, 2 * CELLS))
    hi = min(F(2), c + F(1, 2 * CELLS)) - ULP  # last double of the cell
    if j == 0:
        invc = F(1)
    elif j == CELLS:
        invc = F(1, 2)
    else:
        # Among the 9-bit values next to 1/c (and 1 or 1/2, which make r = x - 1), take the
        # one with the smallest max |r| * max(1, |r| / |ln x|): a small |r| keeps the
        # polynomial short, and where ln x is small (the cells next to 1) |r| must not
        # exceed |ln x|, since the rounding errors of the polynomial scale with |r|.
        upper = j >= JSPLIT
        xlo, xhi = (lo / 2, hi / 2) if upper else (lo, hi)
        pts = [xlo + (xhi - xlo) * F(i, 64) for i in range(65)]
        lnpts = [tofrac(abs(ln(v))) for v in pts]
        base = round(F(2**INVBITS) / c)
        best = None
        near = [F(n, 2**INVBITS) for n in (base - 1, base, base + 1)]
        scale = 2 if upper else 1
        for cand in near + [F(1, scale)]:
            worst = max(abs(lo * cand - 1), abs(hi * cand - 1))
            rel = max(abs(v * scale * cand - 1) / l for v, l in zip(pts, lnpts))
            cost = worst * max(1, rel)
            if worst < F(1, 2**8) and (best is None or cost < best[0]):
                best = (cost, cand)
        invc = best[1]
    if invc.denominator > 2**INVBITS or invc.numerator >= 2**INVBITS + 1:
        fail("invc has too many bits at cell %d" % j)
    rlo, rhi = lo * invc - 1, hi * invc - 1
    cellmax = max(abs(rlo), abs(rhi))
    # r = N * 2^-61 with |N| < 2^53 is a double, which makes the computed r exact.
    if cellmax * 2**61 >= 2**53:
        fail("r not exact at cell %d" % j)
    rmax = max(rmax, cellmax)
    upper = j >= JSPLIT
    t = -(ln(2 * invc) if upper else ln(invc))
    thi = togrid(tofrac(t), GRID)
    _, tlo, tlo2 = splitthree(t, thi)
    if j not in (0, CELLS):
        # |r| / |ln x| over the cell (sampled at 65 points; both vary slowly), with the
        # exponent that makes k = 0: the relative error bound of crlog.cpp uses its maximum.
        xlo, xhi = (lo / 2, hi / 2) if upper else (lo, hi)
        for i in range(65):
            v = xlo + (xhi - xlo) * F(i, 64)
            rv = v * (2 if upper else 1) * invc - 1
            ratio = max(ratio, abs(rv) / tofrac(abs(ln(v))))
        # Fast two-sum in crlog.cpp needs |thi| >= |r| when k = 0 and thi is not 0.
        if thi != 0 and abs(thi) < cellmax:
            fail("|thi| < |r| at cell %d" % j)
    entries.append((invc, thi, tlo, tlo2))

if ratio >= F(1) + F(1, 64):
    fail("|r| / |ln x| too large: %g" % float(ratio))


# Polynomial p(r) = c3 + c4 r + ... + c_DEG r^(DEG-3) with ln(1+r) ~ r - r^2/2 + r^3 p(r),
# fitted by Remez exchange on the relative error over [-R, R].
R = dec(rmax) * D("1.0001")


def tail(r):
    """(ln(1+r) - r + r^2/2) / r^3 by its series, exact enough for |r| <= 2^-8."""
    s, p, n = D(0), D(1), 3
    while True:
        term = p / n if n % 2 else -p / n
        s += term
        if abs(term) < D(10) ** -75:
            return s
        p *= r
        n += 1


def lnp1(r):
    return r - r * r / 2 + r**3 * tail(r)


def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for col in range(n):
        piv = max(range(col, n), key=lambda i: abs(m[i][col]))
        m[col], m[piv] = m[piv], m[col]
        for i in range(n):
            if i != col:
                f = m[i][col] / m[col][col]
                for k in range(col, n + 1):
                    m[i][k] -= f * m[col][k]
    return [m[i][n] / m[i][i] for i in range(n)]


def relerr(coef, r):
    p = D(0)
    for cf in reversed(coef):
        p = p * r + cf
    approx = r - r * r / 2 + r**3 * p
    exact = lnp1(r)
    return (approx - exact) / exact


def remez(ncoef):
    npts = ncoef + 1
    pts = [R * D(math.cos(math.pi * (npts - 1 - i) / (npts - 1))) for i in range(npts)]
    pts = [p if p != 0 else R * D("1e-6") for p in pts]
    grid = [R * (D(2 * i) / D(4000) - 1) for i in range(4001)]
    grid = [g for g in grid if g != 0]
    for _ in range(12):
        a, b = [], []
        for i, x in enumerate(pts):
            ex = lnp1(x)
            a.append([x ** (3 + k) for k in range(ncoef)] + [(-1) ** i * ex])
            b.append(ex - x + x * x / 2)
        sol = solve(a, b)
        coef = sol[:ncoef]
        errs = [relerr(coef, g) for g in grid]
        # New reference: the extremum of each sign run of the error.
        ext, cur = [], None
        for g, e in zip(grid, errs):
            if cur is None or (e > 0) != (cur[1] > 0):
                if cur is not None:
                    ext.append(cur)
                cur = (g, e)
            elif abs(e) > abs(cur[1]):
                cur = (g, e)
        ext.append(cur)
        if len(ext) < npts:
            break
        while len(ext) > npts:  # drop the smallest end
            ext.pop(0 if abs(ext[0][1]) < abs(ext[-1][1]) else -1)
        pts = [g for g, _ in ext]
    return coef


coef = [rnd(tofrac(cf)) for cf in remez(DEG - 2)]
coefd = [dec(cf) for cf in coef]
# Error of the rounded coefficients on a fine grid (both ends included).
NCHK = 20000
polyerr = max(
    abs(relerr(coefd, R * (D(2 * i) / D(NCHK) - 1))) for i in range(NCHK + 1) if 2 * i != NCHK
)

# Accurate path: the coefficients (-1)^(n+1)/n, n = 3..ACCDEG, as double pairs.
acc = []
for n in range(3, ACCDEG + 1):
    v = F((-1) ** (n + 1), n)
    h = rnd(v)
    acc.append((h, rnd(v - h)))


def log2f(f):
    return math.log2(float(f))


rbits = log2f(rmax)
dombits = float(R.ln() / D(2).ln())
errbits = float(polyerr.ln() / D(2).ln())


out = []
w = out.append
w("#pragma once")
w("// Generated by scripts/gen_crlog_table.py; do not edit. Constants of crlog.cpp.")
w("// x = 2^e * m, m in [1,2), cell j = round((m - 1) * %d) of 0..%d. invc is a %d-bit"
  % (CELLS, CELLS, INVBITS))
w("// approximation of 1/(1 + j/%d), or 1 or 1/2 next to 1 (making r = x - 1), so that" % CELLS)
w("// r = m * invc - 1 is exact. thi + tlo + tlo2 is -ln(invc) for j < crlog_jsplit and")
w("// -ln(2 invc) from there on (where the exponent is e + 1), thi on the grid 2^-42.")
w("// Checked by the generator: |r| <= 2^%.3f; |r| / |ln x| <= %.6f" % (rbits, float(ratio)))
w("// where k = 0 and j is not 0 or %d; relative error of the fast polynomial" % CELLS)
w("// <= 2^%.2f on |r| <= 2^%.3f." % (errbits, dombits))
w("")
w("// clang-format off")
w("struct crlog_entry {")
w("    double invc, thi, tlo;")
w("};")
w("")
w("constexpr int crlog_jsplit = %d;" % JSPLIT)
w("")
w("// ln 2 = ln2hi + ln2lo + ln2lo2, ln2hi with 42 significant bits.")
w("constexpr double crlog_ln2hi = %s;" % hexd(ln2hi))
w("constexpr double crlog_ln2lo = %s;" % hexd(ln2lo))
w("constexpr double crlog_ln2lo2 = %s;" % hexd(ln2lo2))
w("")
w("// ln(1+r) ~ r - r^2/2 + r^3 (c[0] + c[1] r + ... + c[%d] r^%d)" % (DEG - 3, DEG - 3))
w("constexpr double crlog_poly[%d] = {" % (DEG - 2))
for cf in coef:
    w("    %s," % hexd(cf))
w("};")
w("")
w("// (-1)^(n+1) / n for n = 3..%d as hi + lo: the series of the accurate path." % ACCDEG)
w("constexpr double crlog_series[%d][2] = {" % len(acc))
for h, l in acc:
    w("    {%s, %s}," % (hexd(h), hexd(l)))
w("};")
w("")
w("constexpr crlog_entry crlog_table[%d] = {" % (CELLS + 1))
for invc, thi, tlo, _ in entries:
    w("    {%s, %s, %s}," % (hexd(invc), hexd(thi), hexd(tlo)))
w("};")
w("")
w("// Third part of -ln(invc) (or -ln(2 invc)), used only by the accurate path.")
w("constexpr double crlog_tlo2[%d] = {" % (CELLS + 1))
for _, _, _, t2 in entries:
    w("    %s," % hexd(t2))
w("};")
w("// clang-format on")
print("\n".join(out))
