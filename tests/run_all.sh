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
#    ctest did not run (skipped, or not run at all, as its JUnit report
#    tells) is skipped here and a failure under CI=true; the summary names
#    each such test with its reason.
#    tests_not_run REPORT: one line "NAME: REASON" for each test not run.
#    The reason is the line the test printed for it (not_run.py's
#    "SKIPPED: ...", or the line after GoogleTest's "Skipped"), else what
#    ctest says (a failed fixture, a missing program) with the test's last
#    line of output.
tests_not_run() {
    python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as tree


def reason(case):
    out = case.findtext("system-out") or ""
    lines = [line.strip() for line in out.splitlines() if line.strip()]
    for line in reversed(lines):
        if line.startswith("SKIPPED: "):
            return line[len("SKIPPED: "):]
    for n, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped") and not lines[n + 1].startswith("[  SKIPPED ]"):
            return lines[n + 1]
    skipped = case.find("skipped")
    said = skipped.get("message", "") if skipped is not None else case.get("status", "")
    last = [line for line in lines if not line.startswith("[  SKIPPED ]")]
    return said + (" (%s)" % last[-1] if last else " (no output)")


for case in tree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") not in ("run", "fail") or case.find("skipped") is not None:
        print("%s: %s" % (case.get("name"), reason(case)))
EOF
}

verdicts=()
not_run_lines=()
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
        listing="$(tests_not_run "$report")" || verdict=FAILED
        not_run=()
        [[ -z "$listing" ]] || mapfile -t not_run <<<"$listing"
        if ((${#not_run[@]} > 0)); then
            printf '=== %s: ' "$preset"
            python3 tests/qvtest/not_run.py --note \
                "${#not_run[@]} test(s) not run (the summary says why): ${not_run[*]%%: *}" ||
                verdict=FAILED
            for line in "${not_run[@]}"; do
                not_run_lines+=("$(printf '%-14s %s' "$preset" "$line")")
            done
        fi
    fi
    [[ "$verdict" == passed ]] || failed=1
    verdicts+=("$(printf '%-14s %-7s %5d s' "$preset" "$verdict" $((SECONDS - start)))")
done

# 3. The verdicts.
echo "=== summary (wall time per preset)"
printf '    %s\n' "${verdicts[@]}"
if ((${#not_run_lines[@]} > 0)); then
    echo "=== tests not run, and why"
    printf '    %s\n' "${not_run_lines[@]}"
fi
exit "$failed"
