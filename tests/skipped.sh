#!/bin/sh
# SPDX-License-Identifier: MIT
# Stands in for a test that this build left out: says why and is skipped
# (fails under CI=true).  With --fail it always fails (a tree without tests).
#   skipped.sh [--fail] REASON
. "$(dirname "$0")/helpers/not_run.sh"
if [ "$1" = "--fail" ]; then
    echo "FAILED: $2"
    exit 1
fi
skip "$1"
