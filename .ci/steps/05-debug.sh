#!/usr/bin/env bash
# The whole test suite, golden whole runs included, on an unoptimised (-O0) build: the report
# must not depend on the optimisation level.
set -euo pipefail
make test BUILD=build-debug TYPE=Debug
