#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every test of the project, in three steps: the Debian packages the chosen
# presets need (tests/install_packages.sh: as root or through `sudo -n`, and
# as root in another user's checkout the rest runs as that user), then each
# preset configured, built and tested in turn, then each preset's verdict
# and wall time.
#
#   QUORVEX_PRESETS     presets to run, in order (default: all of them)
#   QUORVEX_JOBS        parallel build and test jobs (default: nproc)
#   QUORVEX_CTEST_ARGS  more arguments for ctest, e.g. "-R e2e_native"
#   QUORVEX_NO_INSTALL=1  no package check (a system without dpkg and apt)
#   CI=true             a skipped test fails the run
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/install_packages.sh

all_presets="native sanitize tsan clang win32 dos16 linux-aarch64"
read -r -a presets <<<"${QUORVEX_PRESETS:-$all_presets}"
jobs="${QUORVEX_JOBS:-$(nproc)}"
read -r -a ctest_args <<<"${QUORVEX_CTEST_ARGS:-}"
for preset in "${presets[@]}"; do
    if [[ ! -f "tests/packages/$preset.txt" ]]; then
        echo "run_all.sh: unknown preset '$preset' (known: $all_presets)" >&2
        exit 2
    fi
done

# 1. The packages; then, as root in a checkout of another user, the rest
#    runs as that user.
if [[ "${QUORVEX_NO_INSTALL:-}" != 1 ]]; then
    install_packages "${presets[@]}"
fi
run_as_owner bash "$PWD/tests/run_all.sh"

# 2. Each preset, configured with its tests (BUILD_TESTING, which is off by
#    default so that the tool alone builds with a compiler and CMake).  What
#    ctest did not run (skipped, or not run at all, as its
#    JUnit report tells) is skipped here and a failure under CI=true.
tests_not_run() {
    python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as tree
for case in tree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") not in ("run", "fail") or case.find("skipped") is not None:
        print(case.get("name"))
EOF
}

verdicts=()
failed=0
for preset in "${presets[@]}"; do
    echo "=== $preset"
    start=$SECONDS
    report="$PWD/build/$preset-ctest.xml"
    verdict=passed
    rm -f "$report"
    if ! cmake --preset "$preset" -DBUILD_TESTING=ON ||
       ! cmake --build --preset "$preset" -j "$jobs" ||
       ! ctest --preset "$preset" -j "$jobs" --output-junit "$report" "${ctest_args[@]}"; then
        verdict=FAILED
    fi
    if [[ -f "$report" ]]; then
        skipped="$(tests_not_run "$report" | tr '\n' ' ')"
        if [[ -n "$skipped" ]]; then
            printf '=== %s: ' "$preset"
            python3 tests/qvtest/not_run.py --note "tests not run (each says why above): $skipped" ||
                verdict=FAILED
        fi
    fi
    [[ "$verdict" == passed ]] || failed=1
    verdicts+=("$(printf '%-14s %-7s %5d s' "$preset" "$verdict" $((SECONDS - start)))")
done

# 3. The verdicts.
echo "=== summary (wall time per preset)"
printf '    %s\n' "${verdicts[@]}"
exit "$failed"
