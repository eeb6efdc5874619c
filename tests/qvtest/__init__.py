# SPDX-License-Identifier: MIT
"""What the test drivers and the benchmark scripts share, in one package.

The drivers import it as `qvtest`, from tests/ on PYTHONPATH: ctest puts it
there for every test (cmake/testing.cmake), and by hand a driver runs as

    PYTHONPATH=tests python3 tests/e2e/run_cases.py --exe build/native/quorvex

- texts: the tool's own words, as every driver expects them
- naming: the tool's rules for its default table and its program name
- not_run: the one rule for what cannot run here (skipped; failed under CI=true)
- as_root: root of a user namespace, for the cases that need root's rights
- case_files: the case tables' files, made, read back and removed
- runners_*: how each build is started (natively, under valgrind, an
  emulator, Wine, DOSBox, FreeDOS), for the case tables
- dosbox_batch, freedos_machine, freedos_runner: DOSBox and FreeDOS
- reliability: what the reliability tests share
- test_command: the test command's scripts, copied into a stand-in checkout
- timing: one whole process, timed, for the benchmarks
"""
