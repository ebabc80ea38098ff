#!/usr/bin/env bash
# The Python package as a user gets it: `make install` into a scratch root, then Debian's
# python3 imports it from there (and not from the build folder), simulates the sample line with
# the program's report, and runs the buffer-size study notebook on the installed package.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD:-build}"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

make install BUILD="$build" DESTDIR="$root" >/dev/null
site=$(find "$root" -type d -name dist-packages | head -n 1)
[ -n "$site" ] && [ -f "$site/fluidline/__init__.py" ] || { echo "40-python: no package installed"; exit 1; }
# Installed without DESTDIR, the package would sit in a folder on Debian's python3's own path.
/usr/bin/python3 -c 'import sys; assert sys.argv[1] in sys.path, sys.argv[1]' "${site#"$root"}"
export PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg
/usr/bin/python3 - "$site" <<'PY'
import sys, fluidline
assert fluidline.__file__.startswith(sys.argv[1]), fluidline.__file__
report = fluidline.simulate("examples/sample.txt").report
assert report == open("tests/golden/sample.out").read(), "the report differs from the golden one"
PY
/usr/bin/python3 python/tools/run_notebook.py examples/buffer-study.ipynb
echo "40-python: ok"
