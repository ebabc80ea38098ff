"""Execute a notebook from top to bottom in its own folder, as a reader would; any cell that
raises fails the run. Nothing is written: the notebook keeps no outputs.

    python3 run_notebook.py NOTEBOOK.ipynb
"""

import os
import pathlib
import sys

import nbclient
import nbformat


def main(path):
    path = pathlib.Path(path)
    # The kernel runs in the notebook's folder: the package's folder must not be relative.
    entries = os.environ.get("PYTHONPATH", "").split(os.pathsep)
    os.environ["PYTHONPATH"] = os.pathsep.join(os.path.abspath(e) for e in entries if e)
    os.environ["PYDEVD_DISABLE_FILE_VALIDATION"] = "1"  # the kernel's debugger has no use here
    nb = nbformat.read(path, as_version=4)
    client = nbclient.NotebookClient(
        nb, timeout=300, kernel_name="python3", resources={"metadata": {"path": str(path.parent)}}
    )
    try:
        client.execute()
    except nbclient.exceptions.CellExecutionError as e:
        print(f"{path}: a cell failed:\n{e}", file=sys.stderr)
        return 1
    print(f"{path}: {len(nb.cells)} cells ran")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: run_notebook.py NOTEBOOK.ipynb", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
