#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per byte of each exchange kernel by table shape, counted by
# callgrind inside the kernel call only (set-up excluded).  Unlike seconds,
# the counts repeat from run to run.
#   bench/callgrind.sh [BUILD_DIR] [MIB] [PERCENT_MATCHED]
set -euo pipefail
build=${1:-"$(dirname "$0")/../build/native"}
mib=${2:-4}
percent=${3:-50}
run="$build/bench/kernel_run"
command -v valgrind >/dev/null || { echo "callgrind.sh: needs valgrind (Debian: valgrind)"; exit 1; }
[[ -x "$run" ]] || { echo "callgrind.sh: no $run; build the native preset first"; exit 1; }

# The kernels of this build, as kernel_run names them, then the one a run picks.
mapfile -t kernels < <("$run" list)
kernels+=(chosen)
shapes=(pairs1 pairs2 pairs13 pairs26 pairs128 pairs256)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "instructions per byte, $mib MiB in chunks of the transfer size, $percent% of bytes matched"
printf '%-10s' shape
for k in "${kernels[@]}"; do printf ' %13s' "$k"; done
echo
for s in "${shapes[@]}"; do
    printf '%-10s' "$s"
    for k in "${kernels[@]}"; do
        if valgrind --tool=callgrind --toggle-collect='run_swap_kernel*' \
                --callgrind-out-file="$out/cg" "$run" "$k" "$s" "$percent" "$mib" \
                >"$out/stdout" 2>/dev/null; then
            bytes=$(awk '{print $2}' "$out/stdout")
            total=$(awk '/^totals:/ {print $2}' "$out/cg")
            cell=$(awk -v t="$total" -v b="$bytes" 'BEGIN {printf "%.3f", t / b}')
            [[ $k == chosen ]] && cell="$cell $(awk '{print $1}' "$out/stdout")"
        else
            cell="-"
        fi
        printf ' %13s' "$cell"
    done
    echo
done
