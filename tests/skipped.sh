#!/bin/sh
# SPDX-License-Identifier: MIT
# Stands in for a test that this build left out: says why and exits 77,
# which ctest shows as skipped.  Under CI=true nothing may be skipped, so it
# fails instead.  With --fail it always fails (a tree without tests).
#   skipped.sh [--fail] REASON
fail=
if [ "$1" = "--fail" ]; then
    fail=1
    shift
fi
if [ -n "$fail" ]; then
    echo "FAILED: $1"
    exit 1
fi
if [ "$CI" = "true" ]; then
    echo "FAILED (CI=true, nothing may be skipped): $1"
    exit 1
fi
echo "SKIPPED: $1"
exit 77
