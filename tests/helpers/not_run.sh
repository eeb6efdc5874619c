# SPDX-License-Identifier: MIT
# Sourced by the tests' shell scripts: what cannot run here says why and is
# skipped, but under CI=true, where everything the suite needs is meant to be
# present, it fails instead (tool_rules.py holds the same rule for Python).

# not_run REASON: says why something does not run; status 1 under CI=true.
not_run() {
    if [ "${CI:-}" = true ]; then
        echo "FAILED: cannot run here, and CI=true: $1"
        return 1
    fi
    echo "SKIPPED: $1"
}

# skip REASON: ends a test that cannot run here with 77, which ctest shows
# as skipped (1 under CI=true).
skip() {
    not_run "$1" || exit 1
    exit 77
}
