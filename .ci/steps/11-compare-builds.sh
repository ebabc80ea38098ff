#!/usr/bin/env bash
# The same output bytes from g++ and clang++, Debug and Release, and g++ -O3 -march=native.
set -euo pipefail
cd "$(dirname "$0")/../.."
make compare-builds
