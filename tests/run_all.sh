#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every test of the project: installs what is missing (Debian packages), then
# builds and tests each preset in turn.  Fails on the first preset that fails.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < tests/packages.txt
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    if [[ " ${missing[*]}" == *":i386"* ]]; then
        dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

presets=(${QUORVEX_PRESETS:-native sanitize win32 dos16})
for preset in "${presets[@]}"; do
    echo "=== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$(nproc)"
    ctest --preset "$preset" -j "$(nproc)"
done
