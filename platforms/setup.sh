#!/usr/bin/env bash
# Installs what a check needs on Debian or Ubuntu, as root: the packages of
# packages.txt beside this that are missing, through apt-get, and then, where
# the system's CMake is older than CMakePresets.json asks for (as Ubuntu
# 22.04's is), a current one from pip, into /usr/local/bin. It installs
# nothing where all of it is there already, so it may run again and again.
# The Gradescope bundle, the GitHub Classroom workflow and the Dockerfile
# run it.
#
#   bash platforms/setup.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'
}

install() {
    echo "installing: $*"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

missing=()
while read -r package; do
    [[ -z $package || $package == \#* ]] && continue
    installed "$package" || missing+=("$package")
done <"$here/packages.txt"
((${#missing[@]} == 0)) || install "${missing[@]}"

needed=$(python3 -c 'import json, sys
least = json.load(open(sys.argv[1], encoding="utf-8"))["cmakeMinimumRequired"]
print("%d.%d.%d" % (least["major"], least["minor"], least.get("patch", 0)))' "$here/../CMakePresets.json")
version() {
    cmake --version | awk 'NR == 1 { print $3 }'
}
new_enough() {
    printf '%s\n%s\n' "$needed" "$(version)" | sort -V -C
}
if ! new_enough; then
    echo "CMake $(version) is older than $needed: installing a current one from pip"
    installed python3-pip || install python3-pip
    python3 -m pip install --no-cache-dir cmake
    hash -r
    if ! new_enough; then
        echo "setup: CMake is still $(version), older than $needed, at $(command -v cmake)" >&2
        exit 1
    fi
fi
echo "setup: everything a check needs is installed (CMake $(version))"
