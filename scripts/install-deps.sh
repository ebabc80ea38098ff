#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the tools need, if any is missing:
# the base list below and one more list per subsystem in .ci/packages/*.txt. Run by `make`
# before every build and by CI. With the argument `base` it checks only what the simulator
# itself needs (CMake, make and a compiler), as `make run` does. As root it installs with apt-get; otherwise it names what is
# missing and the command that installs it. On a system without dpkg it checks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v dpkg-query >/dev/null 2>&1 || exit 0

case "${1:-all}" in
    base) lists=() ;;
    all) lists=(.ci/packages/*.txt) ;;
    *) echo "install-deps: unknown package list '$1' (base or all)" >&2; exit 2 ;;
esac

packages=(cmake make g++)
[ ${#lists[@]} -eq 0 ] || packages+=(clang libgtest-dev libgmock-dev libbenchmark-dev)
for f in "${lists[@]}"; do
    [ -f "$f" ] || continue
    while read -r p; do
        [ -n "$p" ] && packages+=("$p")
    done < <(grep -v '^[[:space:]]*#' "$f")
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing Debian packages: ${missing[*]}" >&2
    echo "install-deps: install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
