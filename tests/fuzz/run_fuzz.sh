#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang and libFuzzer, or runs one of them.
#   run_fuzz.sh build BUILD_DIR
#   run_fuzz.sh run BUILD_DIR TARGET [SECONDS]
# SECONDS defaults to $QUORVEX_FUZZ_SECONDS, else 30.  New inputs go to
# BUILD_DIR/corpus/TARGET, crashes to BUILD_DIR/TARGET-crash-*; the seeds in
# the repo are only read.  Exits 77 (skipped) where clang cannot build
# libFuzzer targets, or fails there under CI=true.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# skip REASON: skipped here (77), a failure under CI=true.
skip() {
    exec python3 "$here/../qvtest/not_run.py" "$1"
}
mode="$1"
build="$2"

case "$mode" in
build)
    clang="$(command -v clang++-14 || command -v clang++ || true)"
    if [[ -z "$clang" ]]; then
        skip "no clang++ found, the fuzz targets are not built"
    fi
    cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" -j 4
    if [[ ! -x "$build/fuzz_pass" ]]; then
        skip "$clang cannot build libFuzzer targets"
    fi
    ;;
run)
    target="$3"
    seconds="${4:-${QUORVEX_FUZZ_SECONDS:-30}}"
    if [[ ! -x "$build/$target" ]]; then
        skip "$build/$target was not built"
    fi
    case "$target" in
    fuzz_table) seeds="$here/corpus/table" ;;
    *) seeds="$here/corpus/pass" ;;
    esac
    mkdir -p "$build/corpus/$target"
    # A crash exits 1, not libFuzzer's default 77, which ctest reads as a skip.
    exec "$build/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -error_exitcode=1 \
        -print_final_stats=1 -artifact_prefix="$build/$target-crash-" \
        "$build/corpus/$target" "$seeds"
    ;;
*)
    echo "usage: run_fuzz.sh build BUILD_DIR | run BUILD_DIR TARGET [SECONDS]"
    exit 2
    ;;
esac
